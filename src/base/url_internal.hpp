// Private helpers of the URL module.
#pragma once

#include <string>
#include <string_view>

namespace orvane::base::url_detail {

bool in_c0_control_set(unsigned char c);
bool in_fragment_set(unsigned char c);
bool in_query_set(unsigned char c);
bool in_special_query_set(unsigned char c);
bool in_path_set(unsigned char c);
bool in_userinfo_set(unsigned char c);
bool in_component_set(unsigned char c);

// Appends `in`, every byte for which `encode` is true written as "%XX".
void append_encoded(std::string& out, std::string_view in, bool (*encode)(unsigned char));

}  // namespace orvane::base::url_detail
