#include "framework/gtk/page_loads.h"

#include <utility>

#include "base/url.h"

namespace quillora::framework::gtk {
namespace {

// Two spellings of one address (WebKit writes "http://h:1" as "http://h:1/").
bool same_address(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto left = base::parse_url(a);
  const auto right = base::parse_url(b);
  return left && right && left->serialize() == right->serialize();
}

}  // namespace

PageLoads::Step PageLoads::decide(const std::string& address, bool redirect) {
  decided_address_ = address;
  bool allowed = false;
  if (!redirect && native_load_ && same_address(address, *native_load_)) {
    allowed = true;
  } else {
    allowed = policy_(address);
  }
  if (!redirect) native_load_.reset();
  if (!allowed) {
    refused_ = true;
    return Step{.stop = true};
  }
  if (reported_start_) return {};
  reported_start_ = true;
  return Step{.report = PageLoadEvent{PageLoadPhase::Started, address}};
}

PageLoads::Step PageLoads::started(const std::string& address) {
  provisional_ = true;
  reported_start_ = false;
  refused_ = false;
  decided_address_.clear();
  // A load may still show the old address here (always so for one the page
  // started), or none when it began before the window's first page did; the
  // real address comes with the response, a change or the commit.
  if (address.empty() || address == committed_url_) return {};
  return decide(address, false);
}

PageLoads::Step PageLoads::address_changed(const std::string& address) {
  if (!provisional_) {
    // Same-document moves (history.pushState, fragments) change the
    // address of the page on show without a load; the application's own
    // load shows its address before it starts, which is not the page's yet.
    if (!committed_url_.empty() && !native_load_) committed_url_ = address;
    return {};
  }
  if (refused_ || address.empty() || address == decided_address_) return {};
  return decide(address, false);
}

PageLoads::Step PageLoads::redirected(const std::string& address) {
  if (!provisional_ || refused_ || address == decided_address_) return {};
  return decide(address, true);
}

PageLoads::Step PageLoads::responded(const std::string& address) {
  if (!provisional_ || refused_ || address.empty() || address == decided_address_) return {};
  return decide(address, false);
}

PageLoads::Step PageLoads::committed(const std::string& address) {
  Step step;
  if (provisional_ && !refused_ && address != decided_address_) step = decide(address, false);
  provisional_ = false;
  committed_url_ = address;
  // Stopping cannot take back a page that is on show already; it answers no
  // calls until the next load the window follows.
  foreign_page_ = refused_;
  return step;
}

PageLoads::Step PageLoads::finished(const std::string& address) {
  provisional_ = false;
  // The end of a refused load is nobody's news.
  if (std::exchange(refused_, false)) return {};
  if (!reported_start_) return {};
  return Step{.report = PageLoadEvent{PageLoadPhase::Finished, address}};
}

}  // namespace quillora::framework::gtk
