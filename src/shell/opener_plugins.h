#pragma once
// The two plug-ins through which a page opens an address with the desktop's default handler:
// "shell" (`open`, web, mail and telephone addresses by its own rule) and "opener" (`open_url`,
// within the grant's scope of the "opener" group).

#include <memory>
#include <string_view>

#include "platform/url_opener.h"
#include "shell/plugin.h"
#include "shell/shell.h"

namespace larkscrib::shell {

// The shell plug-in's default rule for `open`, the expression
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+": a mail, telephone, http or https address with a
// word character after the scheme and at least one more character after that.
bool shell_may_open(std::string_view address);

// Whether the scope admits `url`: no denied entry matches it and an allowed one does. Entries
// are objects whose "url" holds a glob pattern ("https://*").
bool scope_admits_url(const Scope& scope, std::string_view url);

class ShellOpenPlugin final : public Plugin {
 public:
  explicit ShellOpenPlugin(std::unique_ptr<platform::UrlOpener> opener);
  std::string_view name() const override { return "shell"; }
  bool handle(std::string_view command, Invoke& call) override;

 private:
  std::unique_ptr<platform::UrlOpener> opener_;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(std::unique_ptr<platform::UrlOpener> opener);
  std::string_view name() const override { return "opener"; }
  Result<void> setup(Shell& shell) override;
  bool handle(std::string_view command, Invoke& call) override;

 private:
  std::unique_ptr<platform::UrlOpener> opener_;
  const Shell* shell_ = nullptr;
};

}  // namespace larkscrib::shell
