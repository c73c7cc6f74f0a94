// What every session of the reference server shares.
#pragma once

#include "connection_registry.h"
#include "request_log.h"
#include "rule_book.h"

#include <string>

namespace refserver {

struct ServerState {
  explicit ServerState(const std::string& log_path) : log(log_path) {}
  RuleBook rules;
  RequestLog log;
  ConnectionRegistry connections;
  bool verbose = false;
};

}  // namespace refserver
