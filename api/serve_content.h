// Serving bytes as HTTP content: content type by extension, Last-Modified,
// conditional GET (If-Modified-Since) and single byte ranges.
#pragma once

#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "api/http.h"

namespace dv::api {

// Content type of a file name by its extension ("application/octet-stream"
// when unknown).
std::string ContentTypeByExtension(std::string_view name);

// Answers the request with content; Content-Type from the name unless set.
void ServeContent(ResponseWriter& w, const HttpRequest& r, std::string_view name,
                  absl::Time modified, std::string_view content);

// HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string HttpDate(absl::Time t);

}  // namespace dv::api
