// kelvra-bench over many files: each file decoded by this program in a
// process of its own, its output kept and printed in the order given, a line
// for each file, a summary and the JSON and JUnit reports.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/bench/bench_options.h"

namespace quon {

// The whole run; the exit status is the worst of the files'.
int RunManyBench(const CBenchOptions& options, const std::string& program);

// `pattern` with %n (the file's name without its extension), %i (its index
// from 1) and %% replaced.
std::string ExpandOutputPattern(const std::string& pattern, const std::string& file, int index);
bool IsOutputPattern(const std::string& path);

// The files under `directory` that a source could play (by extension), sorted.
std::vector<std::string> PlayableFilesUnder(const std::string& directory);

// Text for an XML attribute or element: escaped, invalid UTF-8 and control
// characters replaced.
std::string XmlText(const std::string& text);

}  // namespace quon
