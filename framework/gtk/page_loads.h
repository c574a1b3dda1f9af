#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/core/events.h"

// Follows the main-frame loads of one web view and decides, as soon as a
// load's address is known, whether the window goes along. WebKit tells the
// address of a load the page started only after the load has begun, so the
// decision is taken at the first of: the start (when the address is new
// already), a redirect, the response of the main resource (the last moment
// a load can be refused before anything of it is shown), the view's address
// changing, or at the latest the commit. Kept free of GTK so it can be
// checked on its own.
namespace quillora::framework::gtk {

class PageLoads {
 public:
  // Asked for every address a load the page started (or a redirect) leads
  // to; true lets the window follow.
  using Policy = std::function<bool(const std::string& url)>;

  explicit PageLoads(Policy policy) : policy_(std::move(policy)) {}

  // What the window does after one step: stop the load, and report the
  // start or end of a page load to the core.
  struct Step {
    bool stop = false;
    std::optional<PageLoadEvent> report{};
  };

  // The application itself loads `url`: that load is followed as it is.
  void native_load(std::string url) { native_load_ = std::move(url); }

  // WebKit's events, each with the view's address at that moment.
  Step started(const std::string& address);
  Step address_changed(const std::string& address);
  Step redirected(const std::string& address);
  // The response to the main frame's main resource, from `address`; a stop
  // here means the response is refused.
  Step responded(const std::string& address);
  Step committed(const std::string& address);
  Step finished(const std::string& address);

  // The address of the page on show: calls come from it, also while a new
  // load is provisional.
  [[nodiscard]] const std::string& committed_url() const { return committed_url_; }
  // True when a page the policy refused committed anyway (it then gets no
  // calls answered).
  [[nodiscard]] bool foreign_page() const { return foreign_page_; }

 private:
  // Decides for `address`; the step stops the load when it is refused.
  Step decide(const std::string& address, bool redirect);

  Policy policy_;
  std::optional<std::string> native_load_{};
  std::string committed_url_{};
  std::string decided_address_{};
  bool provisional_ = false;
  bool reported_start_ = false;
  bool refused_ = false;
  bool foreign_page_ = false;
};

}  // namespace quillora::framework::gtk
