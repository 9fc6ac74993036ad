// Checks shared by the header tests: an exception's code and the message at the end of its text.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include <qelutils/exception.h>

namespace qel::test {

// Runs `f` and expects QELExceptionImpl with `code` whose text ends in "> - " + `message`.
template <class F>
void expectQelError(F&& f, std::int32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected " << message;
  } catch (const QELExceptionImpl& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with("> - " + message))
        << "text: " << e.what() << "\nexpected end: " << message;
  }
}

}  // namespace qel::test
