// The file-system plugin's catalogue: rule permissions over its 27
// commands, the read groups, the web-view data denials, three scope
// permissions and six bundles for each of 25 directory families.
#include "manifest_build.hpp"

namespace orvane::config::manifests {

namespace {

using Commands = std::vector<std::string>;

// Every command the plugin exposes, 27 names in alphabetical order, handed whole to
// add_rule_permissions; the read groups below pick subsets of these same names.
const Commands kFsCommands = {"copy_file",
                              "create",
                              "exists",
                              "fstat",
                              "ftruncate",
                              "lstat",
                              "mkdir",
                              "open",
                              "read",
                              "read_dir",
                              "read_file",
                              "read_text_file",
                              "read_text_file_lines",
                              "read_text_file_lines_next",
                              "remove",
                              "rename",
                              "seek",
                              "size",
                              "start_accessing_security_scoped_resource",
                              "stat",
                              "stop_accessing_security_scoped_resource",
                              "truncate",
                              "unwatch",
                              "watch",
                              "write",
                              "write_file",
                              "write_text_file"};

// A directory family: `name` goes into every identifier made for it, and each entry of `variables`
// is a base-folder variable whose paths make the family's scopes.
struct Family {
  const char* name;
  std::vector<std::string> variables;
};

// "app" comes first with five variables; each of the 24 listed names then gets one variable, "$"
// plus the name upper-cased, e.g. "applocaldata" gives "$APPLOCALDATA" and "download" gives
// "$DOWNLOAD", 25 families in all.
std::vector<Family> families() {
  std::vector<Family> out{{"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}}};
  for (const char* name :
       {"appcache", "appconfig", "appdata",  "applocaldata", "applog",  "audio", "cache",    "config",
        "data",     "desktop",   "document", "download",     "exe",     "font",  "home",     "localdata",
        "log",      "picture",   "public",   "resource",     "runtime", "temp",  "template", "video"}) {
    std::string var = "$";
    // Subtracting 'a' and adding 'A' upper-cases only small ASCII letters, which is all the listed
    // names hold.
    for (const char* c = name; *c; ++c) var += static_cast<char>(*c - 'a' + 'A');
    out.push_back({name, {var}});
  }
  return out;
}

// A permission with nothing but its identifier and its allowed scope entries.
PermissionDef scope_def(std::string id, std::vector<ScopeValue> allow) {
  PermissionDef d;
  d.identifier = std::move(id);
  d.scope_allow = std::move(allow);
  return d;
}

// Each scope entry here is a JSON object with a single "path" member.
json path(std::string p) { return json{{"path", std::move(p)}}; }

}  // namespace

PermissionManifest fs_manifest() {
  PermissionManifest m;
  add_rule_permissions(m, kFsCommands);
  // "allow-write-file" grants open and write along with write_file.
  add(m, allow_def("allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}));
  add(m, allow_def("allow-write-file", {"write_file", "open", "write"}));

  // read-all is read-files plus read_dir, watch and unwatch; read-meta is read-dirs plus size;
  // size is in neither read-all nor read-files.
  add(m, allow_def("read-all",
                   {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}));
  add(m, allow_def("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  add(m, allow_def("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                  "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
  add(m, allow_def("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  // A permission with an empty command list.
  add(m, allow_def("scope", {}));

  PermissionDef linux_data;
  linux_data.identifier = "deny-webview-data-linux";
  linux_data.platforms = std::vector<Platform>{Platform::gnu_linux};
  // scope_deny is engaged with an empty vector first, so the pushes through "->" below have a
  // vector to fill.
  linux_data.scope_deny = std::vector<ScopeValue>{};
  for (const char* p : {"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies", "$APPLOCALDATA/hsts-storage.sqlite",
                        "$APPLOCALDATA/serviceworkers/**", "$APPLOCALDATA/WebKitCache/**", "$APPLOCALDATA/databases/**",
                        "$APPLOCALDATA/localstorage/**", "$APPLOCALDATA/mediakeys/**", "$APPLOCALDATA/storage/**"})
    linux_data.scope_deny->push_back(path(p));
  add(m, std::move(linux_data));

  PermissionDef windows_data;
  windows_data.identifier = "deny-webview-data-windows";
  windows_data.platforms = std::vector<Platform>{Platform::windows};
  windows_data.scope_deny = std::vector<ScopeValue>{path("$APPLOCALDATA/EBWebView/**")};
  add(m, std::move(windows_data));

  // Each family gives three scopes and six bundles, named "scope-<f>…" and "allow-<f>-…".
  for (const auto& fam : families()) {
    std::string f = fam.name;
    std::vector<ScopeValue> plain, index, recursive;
    for (const auto& v : fam.variables) {
      plain.push_back(path(v));
      plain.push_back(path(v + "/*"));
      index.push_back(path(v));
      recursive.push_back(path(v));
      recursive.push_back(path(v + "/**"));
    }
    add(m, scope_def("scope-" + f, std::move(plain)));
    add(m, scope_def("scope-" + f + "-index", std::move(index)));
    add(m, scope_def("scope-" + f + "-recursive", std::move(recursive)));

    // The non-recursive meta bundle takes the index scope (the folder alone), while the
    // non-recursive read and write bundles take the plain scope (folder and children).
    add_bundle(m, "allow-" + f + "-meta", {"read-meta", "scope-" + f + "-index"});
    add_bundle(m, "allow-" + f + "-meta-recursive", {"read-meta", "scope-" + f + "-recursive"});
    add_bundle(m, "allow-" + f + "-read", {"read-all", "scope-" + f});
    add_bundle(m, "allow-" + f + "-read-recursive", {"read-all", "scope-" + f + "-recursive"});
    // "write-all" here is the bundle built after this loop.
    add_bundle(m, "allow-" + f + "-write", {"write-all", "scope-" + f});
    add_bundle(m, "allow-" + f + "-write-recursive", {"write-all", "scope-" + f + "-recursive"});
  }

  // mkdir limited to the app family's five folders themselves.
  add_bundle(m, "create-app-specific-dirs", {"allow-mkdir", "scope-app-index"});
  add_bundle(m, "deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});
  add_bundle(m, "read-app-specific-dirs-recursive",
             {"allow-read-dir", "allow-read-file", "allow-read-text-file", "allow-read-text-file-lines",
              "allow-read-text-file-lines-next", "allow-exists", "scope-app-recursive"});
  std::vector<std::string> write_files = {"allow-create", "allow-copy-file",  "allow-remove",
                                          "allow-rename", "allow-truncate",   "allow-ftruncate",
                                          "allow-write",  "allow-write-file", "allow-write-text-file"};
  // write-all is write-files with "allow-mkdir" put in front.
  std::vector<std::string> write_all = write_files;
  write_all.insert(write_all.begin(), "allow-mkdir");
  add_bundle(m, "write-all", std::move(write_all));
  add_bundle(m, "write-files", std::move(write_files));

  // The three bundles granted by default: make the app folders, read their trees, and deny the
  // web-view data.
  set_default(m, {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

}  // namespace orvane::config::manifests
