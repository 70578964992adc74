// Unix paths, as the build passes them, in the form Windows takes.
#pragma once
#include <string>

namespace zidav::nphost {

// "/work/x.dll" as "Z:\work\x.dll" (Wine maps the drive Z: to "/"); the
// path's bytes are read as UTF-8.
std::wstring WindowsPath(const std::string& path);

// UTF-8 text as wide text, and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);

}  // namespace zidav::nphost
