#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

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

// Reads a raw-body call: a POST to "ipc://localhost/<command>". The error
// text rejects it.
std::expected<RawCall, std::string> read_raw_call(WebKitURISchemeRequest* request);

// Answers a raw-body call with the settle envelope (status 200; the bridge
// reads the envelope, not the status).
void finish_raw_call(WebKitURISchemeRequest* request, const IpcAnswer& answer);

// Answers a CORS preflight to the ipc scheme.
void finish_preflight(WebKitURISchemeRequest* request);

}  // namespace quillora::framework::gtk
