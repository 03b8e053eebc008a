// The download job: one file from an http(s) address into an opened folder,
// written to a file of its own (part_file.hpp) and named only when it is
// complete.
#include "download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "descriptor_limit.hpp"
#include "http.hpp"
#include "http_fetch.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "part_file.hpp"
#include "product.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

using Fd = base::UniqueFd;

}  // namespace

std::string download_with(std::string_view args, const confine::FileScope& scope, const DownloadOptions& options) {
  const auto request = base::parse_json(args);
  if (!request || !request->is_object()) return job_error("no such folder");
  const auto dir_member = request->find("dir");
  if (dir_member == request->end() || !dir_member->is_string()) return job_error("no such folder");
  const std::string dir = dir_member->get<std::string>();

  // Everything below works through the held folder, so the file lands in
  // the very folder that was checked even if a link is swapped in
  // meanwhile. It is held O_PATH: storing needs search and write
  // permission on the folder, not read permission.
  auto held = hold_existing(scope, dir, "no such folder", Entry::folder);
  if (!held) return job_error(held.error());
  Fd folder = std::move(held->object);

  const auto url_member = request->find("url");
  if (url_member == request->end() || !url_member->is_string()) return job_error("bad address");
  const auto address = parse_http_address(url_member->get_ref<const std::string&>());
  if (!address) return job_error(address.error());

  std::optional<std::string> proposed;
  if (const auto name_member = request->find("name"); name_member != request->end() && name_member->is_string()) {
    proposed = name_member->get<std::string>();
  }

  PartFile part(folder.get(), options.unnamed_file);
  std::string media_type;
  std::uint64_t written = 0;
  // Every body byte received counts, those of the redirects on the way too.
  std::uint64_t room = kLargestDownload;
  FetchSink sink;
  sink.on_head = [&](const ResponseHead& head) -> std::expected<void, std::string> {
    if (head.status < 200 || head.status > 299) return std::unexpected("http " + std::to_string(head.status));
    room -= std::min(room, head.redirect_body_bytes);
    if (head.length && *head.length > room) return std::unexpected("too large");
    media_type = media_type_of(head.content_type);
    return part.create();
  };
  sink.on_body = [&](std::string_view chunk) -> std::expected<void, std::string> {
    if (chunk.size() > room - written) return std::unexpected("too large");
    written += chunk.size();
    return part.append(chunk);
  };
  FetchOptions fetch;
  fetch.timeout_seconds = options.timeout_seconds;
  fetch.max_redirects = options.max_redirects;
  fetch.user_agent = std::string(base::kProductName) + "/" + std::string(base::kVersion);
  if (auto got = http_get(*address, fetch, sink); !got) return job_error(got.error());
  if (auto closed = part.finish(); !closed) return job_error(closed.error());

  const std::string name = unique_file_name(folder.get(), derive_file_name(address->path, proposed, media_type));
  if (!part.name_as(name)) return job_error("could not name the file");
  return base::json_text(base::json{{"name", name}, {"ok", true}, {"size", written}, {"type", media_type}});
}

std::string download_job(std::string_view args, const confine::FileScope& scope) {
  return download_with(args, scope, DownloadOptions{});
}

}  // namespace orvane::atelier
