// The file-system scope: additions, the allowed test and the delivery of
// ScopeChange notifications.
#include <deque>
#include <vector>

#include "confine_paths.hpp"
#include "scope_detail.hpp"
#include "text.hpp"

namespace orvane::confine {

using scope_detail::PatternSet;

struct FileScope::Impl {
  bool literal_leading_dot;
  // Allowed patterns match letters exactly: on a case-sensitive file
  // system "/home/u/Docs" must not grant "/home/u/docs". Forbidden
  // patterns keep matching regardless of case, which only refuses more.
  PatternSet allowed{false};
  PatternSet forbidden{true};
  // The program's own folders: matched like forbidden patterns.
  PatternSet reserved{true};
  std::vector<std::string> reserved_texts;  // under reserved.mutex()

  std::mutex notify_mutex;
  std::vector<std::shared_ptr<std::function<void(const ScopeChange&)>>> listeners;
  std::deque<ScopeChange> pending;
  bool delivering = false;

  bool refused(std::string_view path) const {
    {
      std::lock_guard lock(forbidden.mutex());
      if (forbidden.matches_locked(path, literal_leading_dot)) return true;
    }
    std::lock_guard lock(reserved.mutex());
    return reserved.matches_locked(path, false);
  }
  // `unforbidden`: the forbidden and reserved patterns are known not to
  // match `resolved`.
  bool allows(std::string_view resolved, bool unforbidden = false) const {
    if (!base::is_valid_utf8(resolved) || (!unforbidden && refused(resolved))) return false;
    std::lock_guard lock(allowed.mutex());
    return allowed.matches_locked(resolved, literal_leading_dot);
  }

  // The patterns that name `path`, as written (normalised) and with its
  // links resolved, each also followed by "/<suffix>" when one is given.
  // A resolved form that is not valid UTF-8 is left out unless `any_text`.
  static std::vector<std::string> patterns_of(std::string_view path, const char* suffix, bool any_text);

  void raise(ScopeChange change);
  std::expected<void, std::string> add(PatternSet& set, ScopeChange::Kind kind, std::string_view path,
                                       const char* suffix);
};

void FileScope::Impl::raise(ScopeChange change) {
  std::unique_lock lock(notify_mutex);
  pending.push_back(std::move(change));
  if (delivering) return;  // the delivering thread takes it next
  delivering = true;
  while (!pending.empty()) {
    ScopeChange current = std::move(pending.front());
    pending.pop_front();
    auto snapshot = listeners;
    lock.unlock();
    for (const auto& listener : snapshot) {
      try {
        (*listener)(current);
      } catch (...) {
        // A failing listener does not stop the others.
      }
    }
    lock.lock();
  }
  delivering = false;
}

std::vector<std::string> FileScope::Impl::patterns_of(std::string_view path, const char* suffix, bool any_text) {
  std::vector<std::string> forms = {scope_detail::normalise(path)};
  if (auto canonical = scope_detail::canonical_form(forms.front());
      canonical && (any_text || base::is_valid_utf8(*canonical)))
    forms.push_back(std::move(*canonical));
  std::vector<std::string> patterns;
  for (const auto& form : forms) patterns.push_back(scope_detail::escape(form));
  if (suffix) {
    for (const auto& form : forms) {
      const std::string escaped = scope_detail::escape(form);
      patterns.push_back(escaped + (escaped.ends_with('/') ? "" : "/") + suffix);
    }
  }
  return patterns;
}

std::expected<void, std::string> FileScope::Impl::add(PatternSet& set, ScopeChange::Kind kind, std::string_view path,
                                                      const char* suffix) {
  // A pattern is never made from a lossy copy of the path.
  if (!base::is_valid_utf8(path)) return std::unexpected(std::string("path is not valid UTF-8"));
  const std::vector<std::string> patterns = patterns_of(path, suffix, false);
  {
    std::lock_guard lock(set.mutex());
    for (const auto& pattern : patterns) {
      auto inserted = set.insert_locked(pattern);
      if (!inserted) return inserted;
    }
  }
  raise(ScopeChange{kind, std::string(path)});
  return {};
}

FileScope::FileScope(bool require_literal_leading_dot) : impl_(std::make_unique<Impl>()) {
  impl_->literal_leading_dot = require_literal_leading_dot;
}

FileScope::~FileScope() = default;

bool FileScope::allows_resolved(std::string_view real_path) const { return impl_->allows(real_path); }

bool FileScope::allows_resolved(std::string_view real_path, const Unforbidden& checked) const {
  return impl_->allows(real_path, real_path == checked.text());
}

std::optional<FileScope::Unforbidden> FileScope::unforbidden(std::string path) const {
  if (impl_->refused(path)) return std::nullopt;
  return Unforbidden(std::move(path));
}

void FileScope::reserve_folder(std::string_view path) {
  if (path.empty() || !base::is_valid_utf8(path)) return;
  // Whatever text the folder's real path has, it stays reserved.
  const std::vector<std::string> patterns = Impl::patterns_of(path, "**", true);
  std::lock_guard lock(impl_->reserved.mutex());
  for (const auto& pattern : patterns) (void)impl_->reserved.insert_locked(pattern);
  impl_->reserved_texts.emplace_back(path);
}

std::vector<std::string> FileScope::reserved_folders() const {
  std::lock_guard lock(impl_->reserved.mutex());
  return impl_->reserved_texts;
}

std::expected<void, std::string> FileScope::scope_add_file(std::string_view path) {
  return impl_->add(impl_->allowed, ScopeChange::Kind::allowed, path, nullptr);
}

std::expected<void, std::string> FileScope::scope_add_folder(std::string_view path, bool recursive) {
  return impl_->add(impl_->allowed, ScopeChange::Kind::allowed, path, recursive ? "**" : "*");
}

std::expected<void, std::string> FileScope::scope_forbid_file(std::string_view path) {
  return impl_->add(impl_->forbidden, ScopeChange::Kind::forbidden, path, nullptr);
}

std::expected<void, std::string> FileScope::scope_forbid_folder(std::string_view path, bool recursive) {
  return impl_->add(impl_->forbidden, ScopeChange::Kind::forbidden, path, recursive ? "**" : "*");
}

std::set<std::string> FileScope::allowed_patterns() const { return impl_->allowed.texts(); }
std::set<std::string> FileScope::forbidden_patterns() const { return impl_->forbidden.texts(); }

std::expected<void, std::string> FileScope::add_allowed_pattern(std::string pattern) {
  std::lock_guard lock(impl_->allowed.mutex());
  return impl_->allowed.insert_locked(pattern);
}

std::expected<void, std::string> FileScope::add_forbidden_pattern(std::string pattern) {
  std::lock_guard lock(impl_->forbidden.mutex());
  return impl_->forbidden.insert_locked(pattern);
}

void FileScope::listen(std::function<void(const ScopeChange&)> listener) {
  std::lock_guard lock(impl_->notify_mutex);
  impl_->listeners.push_back(std::make_shared<std::function<void(const ScopeChange&)>>(std::move(listener)));
}

}  // namespace orvane::confine
