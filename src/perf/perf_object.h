// Base of the performance counter objects a service publishes.
#pragma once

namespace corvane::vantor {

class CPerfObjectEx {
 public:
  CPerfObjectEx() = default;
  CPerfObjectEx(const CPerfObjectEx&) = delete;
  CPerfObjectEx& operator=(const CPerfObjectEx&) = delete;
  virtual ~CPerfObjectEx() = default;
};

}  // namespace corvane::vantor
