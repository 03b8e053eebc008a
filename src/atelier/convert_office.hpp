// The PDF step of a conversion: LibreOffice on a private profile.
#pragma once

#include <expected>
#include <string>

#include "convert_folder.hpp"

namespace orvane::atelier {

// LibreOffice's single-instance socket for a profile: LibreOffice names it
// after the profile's address and, confined, cannot remove it when it
// ends. Removed before and after each run (only a socket of this user).
std::string office_pipe_path(const std::string& profile_url);

// The file URL of a local absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string file_url(const std::string& path);

// The private LibreOffice profile folder in the temporary folder.
std::string office_profile_path();

// Turns `intermediate`, in the private folder `folder`, into a PDF there
// with LibreOffice, one run at a time per profile; LibreOffice writes only
// there and in its profile.
std::expected<void, std::string> libreoffice_to_pdf(const std::string& program, const std::string& intermediate,
                                                    const PrivateFolder& folder);

}  // namespace orvane::atelier
