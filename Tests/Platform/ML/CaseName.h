// Readable names for table-driven test cases: "wrong input type" becomes "WrongInputType".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string caseName(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* c = what; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

// A name generator for cases that carry their description in a member `what`.
struct CaseNameOfWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.what);
  }
};
