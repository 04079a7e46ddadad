// An event as one line of text, in either of two forms:
//
//   logfmt: event=node.joined node=0123... hostname="my laptop" address=100.64.0.1
//   json:   {"time":"2026-01-02T03:04:05Z","event":"node.joined","node":"0123...",...}
//
// Whatever a field holds, the line stays one line and shows on a terminal as
// text: line feeds and other control characters are escaped, and so are the
// characters that make a terminal act or hide and reorder text
// (codec::displayText). A logfmt value with a blank, a quote, an equals sign,
// a backslash or an escape is quoted.
#pragma once

#include "errs/error.h"
#include "events/event.h"

#include <string>
#include <string_view>

namespace tarnwick::events {

enum class Format { Logfmt, Json };

// "logfmt" or "json"; an error naming the choices otherwise.
errs::Result<Format> parseFormat(std::string_view name);

// The event's line, without a line feed. A logfmt line starts with
// time=<RFC 3339> when withTime is set; a JSON line always has its time.
std::string formatLine(const Event& e, Format format, bool withTime);

}  // namespace tarnwick::events
