#pragma once
// JPEG previews of raw files, ordinary stills and clips, as data URIs.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::sorter {

enum class PreviewKind { Video, Raw, Still };
PreviewKind preview_kind(std::string_view path);

// "data:image/jpeg;base64,{}"
std::string preview_data_uri(std::string_view jpeg);

// The body of get_image_preview.
Result<std::string> get_image_preview(const core::App& app, const std::string& path, bool high_res);

// How many stills may be decoded at once (about one per core).
std::size_t preview_decode_slots();

}  // namespace kestrelbay::sorter
