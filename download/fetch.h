// One payload file from the download host into the install folder.
#pragma once

#include <cstdint>
#include <string>

// Fetches `url` (which must start with "http://" or "https://", case-sensitive, and have a "/"
// after the host) into `folder` joined with `fileName`. `localPath` always receives that joined
// path, even when no request is made. Returns the number of body bytes written, 0 on any failure (a
// URL of another form makes no request and creates no file).
//
// Host and path are handed to the HTTP client in the OEM code page; the local path goes as
// UTF-8, so an install folder with characters outside that code page is still reached.
std::int32_t FetchFile(std::wstring fileName, std::wstring url, std::wstring folder,
                       std::wstring& localPath);

// Host and path of an "http://host/path" or "https://host/path" URL, in the OEM code page as
// FetchFile sends them, and whether it is https; false (no request to make) for a URL of
// another form.
bool SplitDownloadUrl(const std::wstring& url, std::string& host, std::string& path, bool& secure);

// `text` up to its first NUL in the OEM code page; characters the code page lacks become its
// replacement character. Empty when the conversion fails.
std::string WideToNarrow(const std::wstring& text);
