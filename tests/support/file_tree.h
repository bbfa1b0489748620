// A directory tree as a test compares it before and after a program ran, to show that nothing it
// must not touch was written, made or removed, and that no step went through a link. Independent
// of the code under test: plain POSIX listing, links never followed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Everything under `root` by its path from `root` ("sub/deep.txt"): a file as "file: " and its
// bytes, a directory as "directory", a link as "link to " and its target, anything else (a pipe)
// as "other". The paths in `skip` are left out with everything under them.
std::map<std::string, std::string> FileTree(const std::string& root,
                                            const std::set<std::string>& skip = {});

// The paths added, removed or changed between two trees, each with what happened ("a removed").
std::vector<std::string> FileTreeChanges(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after);
