// What both command-line tools share: parsing with the usual conventions, and running the work
// so that an error is one line and an interrupt leaves nothing half-written.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stop_token>

namespace tools {

// Exit statuses: 0 done, 1 the work failed, 2 a usage error, 130 interrupted.
//
// Parses the command line into `app` (--help and --version print to standard output and exit 0;
// a parse error is one line on standard error and exit 2), then runs `work` with a stop token
// that SIGINT and SIGTERM trigger. An error it throws is one line on standard error.
int runTool(CLI::App& app, int argc, char** argv, const std::function<void(std::stop_token)>& work);

// Throws CLI::ValidationError, reported like any other usage error.
[[noreturn]] void usageError(const std::string& message);

}  // namespace tools
