#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/backend.h"

// Custom-scheme requests of the web views: answers of the embedded
// interface and raw-body IPC calls POSTed to the "ipc" scheme.
namespace quillora::framework::gtk {

// The request as the core's asset handler sees it.
AssetRequest asset_request(WebKitURISchemeRequest* request);

// Finishes `request` with the asset answer (status, headers, body).
void finish_with_asset(WebKitURISchemeRequest* request, const AssetResponse& response);

struct RawCall {
  std::string command;
  Bytes body;
  Headers headers;
};

// Reads a raw-body call: a POST to "ipc://localhost/<command>" from the top
// frame of the page at `page_url` (its Origin and the view's `secret`,
// checked before anything else), with a body of at most kMaxMessageBytes.
// The error text rejects it.
std::expected<RawCall, std::string> read_raw_call(WebKitURISchemeRequest* request, std::string_view page_url,
                                                  std::string_view secret);

// Answers a raw-body call with the settle envelope (status 200; the bridge
// reads the envelope, not the status). Only `page_origin`, the origin of
// the window's own page, may read the answer.
void finish_raw_call(WebKitURISchemeRequest* request, const std::string& page_origin, const PreparedAnswer& answer);

// Answers a CORS preflight to the ipc scheme: allowed for `page_origin`
// only, refused (403) for a request from any other origin.
void finish_preflight(WebKitURISchemeRequest* request, const std::string& page_origin);

// Refuses a request that no window's page sent.
void finish_unknown_caller(WebKitURISchemeRequest* request);

}  // namespace quillora::framework::gtk
