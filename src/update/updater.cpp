/*
 * Builds the update query, picks a release from the service's answer and gates the package on its
 * signature. An Updater needs set_endpoints and complete before check, because the request URL
 * uses the architecture fixed by complete and the offer carries the program path. check copies the
 * settings and app path into the offer, so download_update and install_update work from the offer
 * alone; each runs verify_update_signature before returning or installing anything.
 */
#include "updater.hpp"

#include <unistd.h>

#include "concat.hpp"
#include "http_client.hpp"
#include "install.hpp"
#include "install_kind.hpp"
#include "manifest.hpp"
#include "program_path.hpp"
#include "signature.hpp"
#include "staging.hpp"
#include "url.hpp"

namespace orvane::update {
namespace {

// Percent-encodes control bytes, "+", DEL and every non-ASCII byte.
std::string encode_version(std::string_view text) {
  // Encoding "+" lets a version such as "1.0.0+abc" survive query decoding that reads a bare "+"
  // as a space.
  return base::percent_encode_where(text, [](unsigned char b) { return b < 0x20 || b == '+' || b >= 0x7F; });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Moving past the inserted text keeps a replacement from being scanned again.
    pos += to.size();
  }
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size(); ++i) {
      char c = key[i];
      // Only the stored key is lowered, so `name` has to be given in lower case; "ACCEPT" then
      // matches "accept".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = same && c == name[i];
    }
    if (same) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> with_accept(std::vector<std::pair<std::string, std::string>> headers,
                                                             const char* accept) {
  // A caller's own Accept header, in any case, is kept over the default.
  if (!has_header(headers, "accept")) headers.emplace_back("Accept", accept);
  return headers;
}

}  // namespace

const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

Updater::Updater(UpdaterSettings settings, Version current, std::optional<std::string> appimage)
    : settings_(std::move(settings)), current_(std::move(current)), appimage_(std::move(appimage)) {}

std::expected<void, std::string> Updater::set_endpoints(std::vector<ParsedUrl> endpoints) {
  // One non-https endpoint rejects the whole list and leaves the old endpoints in place.
  if (!settings_.allow_insecure_endpoints)
    for (const auto& e : endpoints)
      if (e.scheme != "https")
        return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
  endpoints_ = std::move(endpoints);
  return {};
}

std::expected<void, std::string> Updater::complete() {
  arch_ = build_arch();
  auto path = base::running_program_path();
  if (!path) return std::unexpected(os_error_text(path.error()));
  exe_path_ = std::move(*path);
  return {};
}

std::string Updater::request_url_text(const ParsedUrl& endpoint) const {
  const std::string version = encode_version(current_.text());
  const std::string bundle(install_kind_url_text(install_kind()));
  std::string url = endpoint.text;
  // Both the percent-encoded and the plain braces are replaced, so either spelling in the endpoint
  // text is filled in.
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", kTarget);
  replace_all(url, "%7B%7Barch%7D%7D", arch_);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", kTarget);
  replace_all(url, "{{arch}}", arch_);
  replace_all(url, "{{bundle_type}}", bundle);
  return url;
}

std::expected<std::optional<OfferedUpdate>, std::string> Updater::check() const {
  const auto headers = with_accept(settings_.headers, "application/json");
  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> accepted;
  nlohmann::json raw;
  for (const auto& endpoint : endpoints_) {
    const auto url = parse_absolute_url(request_url_text(endpoint));
    if (!url) return std::unexpected(url.error());
    auto response = http_get(HttpRequest{url->text, headers, {}});
    if (!response) {
      const HttpError& error = response.error();
      // A builder error ends the check at once; other transport errors are kept and the next
      // endpoint is tried.
      if (error.kind == HttpError::Kind::builder) return std::unexpected(error.text());
      // A body that cannot be read whole is no JSON text: that ends the check.
      if (error.kind == HttpError::Kind::decode)
        return std::unexpected(HttpError{HttpError::Kind::decode, error.answered_url}.text());
      last_error = error.text();
      continue;
    }
    // 204 means no update and ends the check even if later endpoints remain; any other non-2xx
    // status moves on without recording an error, so answers of only such statuses end with the
    // generic message.
    if (response->status == 204) return std::optional<OfferedUpdate>{};
    if (response->status < 200 || response->status > 299) continue;
    auto body = parse_manifest_body(response->body);
    if (!body) return std::unexpected(HttpError{HttpError::Kind::decode, response->url}.text());
    auto manifest = read_release_manifest(*body);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    accepted = std::move(*manifest);
    raw = std::move(*body);
    // Errors recorded from earlier endpoints no longer matter once a valid manifest arrives.
    last_error.reset();
    break;
  }
  if (!accepted) {
    if (last_error) return std::unexpected(*last_error);
    return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
  }

  const int order = compare_versions(accepted->version, current_);
  // Running 0.3.3 against a manifest of 0.3.2 gives order < 0: nothing is offered unless
  // downgrades are allowed, and an equal version is never offered.
  if (settings_.allow_downgrades ? order == 0 : order <= 0) return std::optional<OfferedUpdate>{};
  const auto package = choose_package(*accepted, platform_keys(kTarget, arch_, install_kind()));
  if (!package) return std::unexpected(package.error());

  OfferedUpdate offer;
  offer.version = accepted->version.text();
  offer.current_version = current_.text();
  offer.target = kTarget;
  offer.download_url = package->url;
  offer.signature = package->signature;
  offer.notes = accepted->notes;
  offer.pub_date = accepted->pub_date;
  offer.raw_manifest = std::move(raw);
  offer.settings = settings_;
  // The AppImage file, when known, is what gets replaced; otherwise the running executable.
  offer.app_path = appimage_.value_or(exe_path_);
  return std::optional<OfferedUpdate>(std::move(offer));
}

std::expected<Bytes, std::string> download_update(const OfferedUpdate& update, const ChunkFn& on_chunk,
                                                  const DoneFn& on_done) {
  HttpRequest request{update.download_url, with_accept(update.settings.headers, "application/octet-stream"), on_chunk};
  auto response = http_get(request);
  if (!response) return std::unexpected(response.error().text());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(concat("`Download request failed with status: ", http_status_text(response->status), "`"));
  // on_done fires once the whole body has arrived, before the signature is checked.
  if (on_done) on_done();
  Bytes package(response->body.begin(), response->body.end());
  // The body is released after copying so the package is not held twice.
  response->body.clear();
  response->body.shrink_to_fit();
  if (auto verified = verify_update_signature(package, update.signature, update.settings.pubkey, update.version,
                                              update.settings.require_signed_version);
      !verified)
    return std::unexpected(verified.error());
  return package;
}

std::expected<void, std::string> install_update(const OfferedUpdate& update, const Bytes& package) {
  // The package is checked again here since any bytes can be passed in, not only those
  // download_update returned.
  if (auto verified = verify_update_signature(package, update.signature, update.settings.pubkey, update.version,
                                              update.settings.require_signed_version);
      !verified)
    return std::unexpected(verified.error());
  return install_package(package, install_kind(), update.app_path);
}

}  // namespace orvane::update
