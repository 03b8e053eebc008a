// The desktop's opener: what it is handed, started for real with a
// recording opener first on PATH.
#include "desktop_opener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "eventually.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

// The test expects every asking form to be flagged, whatever shape the key takes: any letter case,
// a plural, percent-encoded letters, a key encoded twice inside another value, a key after ';', a
// second '?' or '#', a key padded with encoded spaces, or a bare key with no value.
TEST(DesktopOpener, MailtoAddressesThatAskForFilesAreTold) {
  for (const char* asks :
       {"mailto:victim@example.org?attach=/root/.ssh/id_rsa&subject=hi",
        "mailto:a@example.org?subject=hi&attachment=/etc/passwd", "MAILTO:a@example.org?ATTACH=/etc/passwd",
        "mailto:a@example.org?Attachments=%2Fetc%2Fpasswd", "mailto:a@example.org?%61ttach=/etc/passwd",
        "mailto:a@example.org?subject=x%2526attach%253D%252Fetc%252Fpasswd",
        "mailto:a@example.org?subject=x;attach=/etc/passwd", "mailto:a@example.org?to=b@example.org?attach=/etc/passwd",
        "mailto:a@example.org?body=x#&attach=/etc/passwd", "mailto:a@example.org?%20attach%20=/etc/passwd",
        "mailto:a@example.org?attach"})
    EXPECT_TRUE(mailto_attaches_files(asks)) << asks;
  // The word may still appear in a value, in the address, in a cc address, under another scheme or
  // in a plain path without the text being flagged.
  for (const char* plain :
       {"mailto:a@example.org", "mailto:a@example.org?subject=Attached%20files&body=see%20attachment",
        "mailto:attachments@example.org?subject=hi", "mailto:a@example.org?cc=attach@example.org",
        "https://example.org/?attach=/etc/passwd", "/home/user/attach=1.txt", "tel:+123"})
    EXPECT_FALSE(mailto_attaches_files(plain)) << plain;
}

TEST(DesktopOpener, AMailtoThatAsksForFilesNeverReachesTheOpener) {
  ov_test::TempDir dir;
  const std::string log = (dir.path() / "opened.log").string();
  // The script named xdg-open appends its first argument as one line to the log, so the log shows
  // exactly what the opener was handed.
  ov_test::write_file(dir.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n", 0755);
  // PATH holds only the test folder, so the script is the opener that gets found.
  ov_test::ScopedEnv path("PATH", dir.str());

  // The refusal comes back as an error carrying EPERM.
  auto refused = open_on_desktop("mailto:victim@example.org?attach=/root/.ssh/id_rsa&subject=hi");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EPERM);
  const std::string plain = "mailto:someone@example.org?subject=hi";
  ASSERT_TRUE(open_on_desktop(plain));
  // The log is written only after the call returns, so the test waits up to 30 seconds for it to
  // appear.
  ASSERT_TRUE(ov_test::eventually([&] { return std::filesystem::exists(log); }, 30s));
  // Exactly one line: the refused text left none.
  EXPECT_EQ(ov_test::read_file(log), plain + "\n");
}

}  // namespace
}  // namespace orvane::base
