// Raised when an object cannot be built (an event or lock it needs could not
// be created). Carries the system error number and where it was raised.
#pragma once

#include <exception>
#include <string>

namespace corvane::exception {

class ConstructorException : public std::exception {
 public:
  ConstructorException(std::string text, int error_number, const char* function, const char* file,
                       int line)
      : text_(std::move(text)),
        error_number_(error_number),
        function_(function ? function : ""),
        file_(file ? file : ""),
        line_(line) {}

  const char* what() const noexcept override { return text_.c_str(); }
  int ErrorNumber() const noexcept { return error_number_; }
  const std::string& Function() const noexcept { return function_; }
  const std::string& File() const noexcept { return file_; }
  int Line() const noexcept { return line_; }

 private:
  std::string text_;
  int error_number_;
  std::string function_;
  std::string file_;
  int line_;
};

}  // namespace corvane::exception
