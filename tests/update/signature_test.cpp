/*
 * Tests the signature code: decoding of the base64 text that wraps a minisign signature file, the
 * rule that ties a signed version comment to the version the endpoint offered, and
 * verify_update_signature end to end. Keys and signatures come from the minisign tool through the
 * support helpers. The failure table changes one line of a good signature file at a time so that
 * each error message is pinned down.
 */
#include "signature.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace orvane::update {
namespace {

using test::base64;
using test::bytes_of;
using test::signing_key;

const std::string kPackage =
    "\x7f"
    "ELF package bytes";

// Removes the outer base64 layer to get the text of the minisign signature file.
std::string signature_file(const std::string& sig_b64) { return *decode_base64_text(sig_b64); }

// Messages report the offending byte value and its offset. A bad length, wrong or missing padding,
// and a last symbol whose unused bits are not zero each get their own message.
TEST(Base64Text, Messages) {
  const std::pair<std::string, std::string> cases[] = {
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QU*D", "Invalid symbol 42, offset 2."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QUJDR", "Invalid input length: 5"},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI===", "Invalid padding"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    const auto r = decode_base64_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // Empty input decodes to empty text, and correct padding is accepted.
  EXPECT_EQ(*decode_base64_text(""), "");
  EXPECT_EQ(*decode_base64_text("QUJD"), "ABC");
  EXPECT_EQ(*decode_base64_text("QQ=="), "A");
}

// Decoded bytes must be valid UTF-8, because the result is treated as signature file text.
TEST(Base64Text, RefusesDecodedBytesThatAreNotUtf8) {
  const std::string text = base64("\xff\xfe");
  const auto r = decode_base64_text(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("The signature " + text +
                                    " could not be decoded, please check if it is a valid base64 string."))
      << r.error();
}

// A version field must match the offered text exactly after leading lowercase v's are skipped. V,
// a build part and 1.2 against 1.2.0 all fail. Only the first version field counts, and a field
// must begin a tab-separated entry, which is why xversion is ignored. When require is set, a
// comment without the field is refused.
TEST(SignedVersion, Rule) {
  struct Case {
    const char* comment;
    const char* offered;
    bool require;
    bool ok;
  };
  const Case cases[] = {
      {"timestamp:1", "1.2.3", false, true},
      {"timestamp:1", "1.2.3", true, false},
      {"timestamp:1\tversion:1.2.3", "1.2.3", true, true},
      {"version:v1.2.3", "1.2.3", false, true},
      {"version:vv1.2.3", "1.2.3", false, true},
      {"version:V1.2.3", "1.2.3", false, false},
      {"version:1.2.3+7", "1.2.3", false, false},
      {"version:1.2", "1.2", false, true},
      {"version:1.2", "1.2.0", false, false},
      {"version:1.2.3\tversion:9.9.9", "1.2.3", false, true},
      {"version:9.9.9\tversion:1.2.3", "1.2.3", false, false},
      {"xversion:1.0.0", "1.2.3", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_signed_version(c.comment, c.offered, c.require).has_value(), c.ok)
        << c.comment << " / " << c.offered;
  EXPECT_EQ(check_signed_version("version:1.2.4", "1.2.3", false).error(),
            "The update was signed for version 1.2.4 but the update endpoint announced version 1.2.3. The endpoint "
            "response may have been tampered with to force installing a different release.");
  EXPECT_EQ(check_signed_version("", "1.2.3", true).error(),
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

// Signatures of the current kind and of the legacy kind (-l) both verify against the same key.
TEST(VerifySignature, BothKindsVerify) {
  for (bool legacy : {false, true}) {
    const std::string sig = signing_key().sign(kPackage, "timestamp:1\tversion:0.4.0", legacy);
    const auto r = verify_update_signature(bytes_of(kPackage), sig, signing_key().public_key_b64, "0.4.0", false);
    EXPECT_TRUE(r.has_value()) << (legacy ? "Ed: " : "ED: ") << r.error();
  }
}

// Rewriting every LF in the signature file as CRLF still verifies, so CRLF line ends are accepted.
TEST(VerifySignature, CrLfLinesVerifyLikeLf) {
  std::string file = signature_file(signing_key().sign(kPackage, "timestamp:1"));
  std::string crlf;
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_update_signature(bytes_of(kPackage), base64(crlf), signing_key().public_key_b64, "1.0.0", false)
                  .has_value());
}

TEST(VerifySignature, Failures) {
  const std::string good = signing_key().sign(kPackage, "timestamp:1\tversion:0.4.0");
  const std::string file = signature_file(good);
  // Splits the good file at LF: untrusted comment, signature line, trusted comment, then global
  // signature.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(file.substr(start, nl - start));
    return out;
  }();
  const auto join = [](std::vector<std::string> ls) {
    std::string out;
    for (auto& l : ls) out += l + "\n";
    return out;
  };
  auto tampered_comment = lines;
  // Extending the trusted comment breaks the global signature over it.
  tampered_comment[2] += "x";
  auto no_blank = lines;
  // Drops the space after the "trusted comment:" prefix, a space the parser requires.
  no_blank[2] = "trusted comment:" + lines[2].substr(17);
  auto bad_algorithm = lines;
  {
    // Byte 1 of the decoded signature line is part of the two-byte algorithm id, so changing it
    // gives the unsupported-algorithm error.
    std::string raw = test::unbase64(lines[1]);
    raw[1] = 'x';
    bad_algorithm[1] = base64(raw);
  }
  std::string tampered_package = kPackage;
  // A one-bit change in the package must fail verification.
  tampered_package[3] ^= 1;

  struct Case {
    const char* what;
    std::string package, signature, key, version;
    std::string message;
  };
  const std::string key = signing_key().public_key_b64;
  // A trailing LF on the outer base64 fails at its own offset. A key from another keypair is
  // caught by key id before any check of the bytes. Offering 0.4.1 against the signed 0.4.0 breaks
  // the version rule. The unencoded key fails at its space.
  const std::vector<Case> cases = {
      {"empty signature", kPackage, "", key, "0.4.0", "Invalid encoding in minisign data"},
      {"three lines", kPackage, base64(join({lines[0], lines[1], lines[2]})), key, "0.4.0",
       "Invalid encoding in minisign data"},
      {"no blank after prefix", kPackage, base64(join(no_blank)), key, "0.4.0", "Invalid encoding in minisign data"},
      {"trailing line feed", kPackage, good + "\n", key, "0.4.0",
       "Invalid symbol 10, offset " + std::to_string(good.size()) + "."},
      {"algorithm", kPackage, base64(join(bad_algorithm)), key, "0.4.0",
       "This signature algorithm is not supported by this implementation"},
      {"other key", kPackage, good, test::other_signing_key().public_key_b64, "0.4.0",
       "The signature was created with a different key than the one provided"},
      {"package changed", tampered_package, good, key, "0.4.0", "The signature verification failed"},
      {"comment changed", kPackage, base64(join(tampered_comment)), key, "0.4.0", "The signature verification failed"},
      {"empty package", "", good, key, "0.4.0", "The signature verification failed"},
      {"version", kPackage, good, key, "0.4.1",
       "The update was signed for version 0.4.0 but the update endpoint announced version 0.4.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"key not base64", kPackage, good, "not base64!", "0.4.0", "Invalid symbol 32, offset 3."},
      {"key one line", kPackage, good, base64("untrusted comment: x\n"), "0.4.0", "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    const auto r = verify_update_signature(bytes_of(c.package), c.signature, c.key, c.version, false);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace orvane::update
