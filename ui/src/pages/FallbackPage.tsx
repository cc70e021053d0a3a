export function FallbackPage() {
  return (
    <div class="flex h-screen items-center justify-center text-[13px] text-neutral-400">LarkScrib</div>
  );
}
