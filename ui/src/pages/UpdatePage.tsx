import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { ArrowRightIcon, CheckIcon } from "../components/icons";
import { Spinner } from "../components/Spinner";
import { useRedraw } from "../hooks";
import {
  UpdateFlow,
  format_release_date,
  parse_release_notes,
  type ChangelogRelease,
  type UpdateInfo,
} from "../logic/update";

function useUpdateFlow(): UpdateFlow {
  const redraw = useRedraw();
  const [flow] = useState(
    () =>
      new UpdateFlow(
        {
          check_for_update_info: () => invoke<UpdateInfo>("check_for_update_info"),
          get_app_config: () => invoke<{ backend_url: string }>("get_app_config"),
          fetch: (address) => fetch(address),
          install_update: () => invoke("install_update"),
        },
        redraw,
      ),
  );
  useEffect(() => void flow.check(), []);
  return flow;
}

export function UpdatePage() {
  const flow = useUpdateFlow();
  return (
    <div class="flex h-screen select-none flex-col bg-neutral-100 text-neutral-900">
      <div class="px-5 pb-3 pt-5">
        <h1 class="text-[15px] font-semibold text-neutral-900">Update</h1>
      </div>
      <div class="flex min-h-0 flex-1 flex-col" data-state={flow.state}>
        <UpdateView flow={flow} />
      </div>
    </div>
  );
}

function UpdateView({ flow }: { flow: UpdateFlow }) {
  switch (flow.state) {
    case "loading":
      return (
        <div class="flex flex-1 items-center justify-center gap-2 text-neutral-400">
          <Spinner />
          <span class="text-[13px]">Checking for updates...</span>
        </div>
      );
    case "error":
      return (
        <div class="flex flex-1 flex-col items-center justify-center gap-3 px-5">
          <p class="text-center text-[13px] text-danger-600">{flow.error_text}</p>
          <button
            type="button"
            onClick={() => void flow.check()}
            class="cursor-pointer rounded-lg border border-neutral-300 bg-white px-3 py-1.5 text-[13px] font-medium text-neutral-600 transition-colors hover:bg-neutral-50"
          >
            Retry
          </button>
        </div>
      );
    case "up_to_date":
      return (
        <div class="flex flex-1 flex-col items-center justify-center gap-1">
          <CheckIcon class="mb-2 h-8 w-8 text-success-600" width={2} />
          <p class="text-[13px] font-medium text-neutral-700">You're on the latest version</p>
          {flow.info && <p class="text-[11px] text-neutral-400">v{flow.info.current_version}</p>}
        </div>
      );
    case "update_available":
    case "installing":
      return flow.info ? (
        <ReleaseView
          info={flow.info}
          releases={flow.releases}
          installing={flow.state === "installing"}
          onInstall={() => void flow.install()}
        />
      ) : null;
  }
}

function ReleaseView(props: {
  info: UpdateInfo;
  releases: ChangelogRelease[];
  installing: boolean;
  onInstall: () => void;
}) {
  const { info, releases, installing } = props;
  return (
    <div class="flex min-h-0 flex-1 flex-col px-5">
      {/* Blocks, not spans: WebKitGTK leaves a span that is a flex item out of the
          accessible tree, and with it the version a screen reader would read. */}
      <div class="mb-3 flex items-baseline gap-3">
        <div class="flex items-baseline gap-1.5">
          <div class="text-[11px] text-neutral-400">Current</div>
          <div class="text-[13px] font-medium text-neutral-600">v{info.current_version}</div>
        </div>
        <ArrowRightIcon class="h-3 w-3 self-center text-neutral-300" />
        <div class="flex items-baseline gap-1.5">
          <div class="text-[11px] text-neutral-400">Latest</div>
          <div class="text-[13px] font-medium text-accent-600">v{info.latest_version ?? ""}</div>
        </div>
      </div>
      {releases.length > 0 ? (
        <div class="mb-4 min-h-0 flex-1 divide-y divide-neutral-100 overflow-y-auto rounded-lg border border-neutral-200 bg-white">
          {releases.map((release, i) => (
            <ReleaseRow key={`${i}:${release.version}`} release={release} />
          ))}
        </div>
      ) : (
        <div class="mb-4 flex min-h-0 flex-1 items-center justify-center rounded-lg border border-neutral-200 bg-white">
          <p class="text-xs text-neutral-400">A new version is available</p>
        </div>
      )}
      <button
        type="button"
        disabled={installing}
        onClick={props.onInstall}
        class="mb-4 flex h-9 w-full cursor-pointer items-center justify-center gap-2 rounded-lg bg-accent-600 text-[13px] font-medium text-white transition-colors hover:bg-accent-700 disabled:cursor-not-allowed disabled:opacity-60"
      >
        {installing ? (
          <>
            <Spinner />
            Installing...
          </>
        ) : (
          "Install & Restart"
        )}
      </button>
    </div>
  );
}

function ReleaseRow({ release }: { release: ChangelogRelease }) {
  const items = parse_release_notes(release.notes);
  return (
    <div class="px-4 py-3">
      <div class="mb-1.5 flex items-baseline justify-between">
        <div class="text-[13px] font-semibold text-neutral-800">v{release.version}</div>
        <div class="text-[11px] text-neutral-400">{format_release_date(release.pub_date)}</div>
      </div>
      {items.length > 0 ? (
        <ul class="flex flex-col gap-0.5">
          {items.map((item, i) => (
            <li key={i} class="flex gap-1.5 text-xs text-neutral-600">
              <span class="relative top-px shrink-0 text-neutral-300">•</span>
              <span>
                {item.prefix !== null && <span class="font-semibold text-neutral-700">{item.prefix}: </span>}
                {item.text}
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="text-xs text-neutral-500">{release.notes}</p>
      )}
    </div>
  );
}
