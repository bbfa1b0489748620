/*
 * Snapshots a directory into a sorted map from each path relative to the root to a description of
 * its entry, and lists how two such snapshots differ. FileTree starts the recursive AddEntries
 * with an empty prefix, and each directory found recurses with its own relative path as the new
 * prefix. FileTreeChanges reports removals and changes in the first map's key order, then
 * additions in the second's.
 */
#include "support/file_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/capture_demo.h"
#include "support/run_program.h"

namespace {

void AddEntries(const std::string& root, const std::string& from, const std::set<std::string>& skip,
                std::map<std::string, std::string>* tree) {
  for (const std::string& name : Entries(from.empty() ? root : root + "/" + from)) {
    const std::string entry = from.empty() ? name : from + "/" + name;
    const std::string path = root + "/" + entry;
    struct stat info;
    // Skip entries match the whole relative path, and a skipped directory is never recursed into,
    // so nothing under it appears; an entry that fails lstat, such as one removed since listing,
    // is left out.
    if (skip.count(entry) || lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      // readlink writes no terminating NUL, so the returned length bounds the string; a failure
      // (-1) records an empty target.
      const ssize_t length = readlink(path.c_str(), target, sizeof target);
      (*tree)[entry] = "link to " + std::string(target, length > 0 ? size_t(length) : 0);
    } else if (S_ISDIR(info.st_mode)) {
      (*tree)[entry] = "directory";
      AddEntries(root, entry, skip, tree);
    } else if (S_ISREG(info.st_mode)) {
      (*tree)[entry] = "file: " + ReadFileBytes(path);
    } else {
      (*tree)[entry] = "other";
    }
  }
}

}  // namespace

std::map<std::string, std::string> FileTree(const std::string& root,
                                            const std::set<std::string>& skip) {
  std::map<std::string, std::string> tree;
  AddEntries(root, "", skip, &tree);
  return tree;
}

// Example: before {a, b}, after {b with new content, c} gives "a removed", "b changed", "c made".
std::vector<std::string> FileTreeChanges(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : before) {
    if (!after.count(path)) {
      changes.push_back(path + " removed");
    } else if (after.at(path) != what) {
      changes.push_back(path + " changed");
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) changes.push_back(path + " made");
  }
  return changes;
}
