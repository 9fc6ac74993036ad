// Checks shared by the codec tests: an exception's code and the message at the end of its text,
// and parameter records compared field by field.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include <qelutils/codec.h>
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

// Expects every field of two parameter records to be equal, each checked on its own.
inline void expectSameParam(const Ov3::Param& a, const Ov3::Param& b) {
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.channelMode, b.channelMode);
  EXPECT_EQ(a.bitRate, b.bitRate);
  EXPECT_EQ(a.suSize, b.suSize);
  EXPECT_EQ(a.emphasis, b.emphasis);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.codecType, b.codecType);
  EXPECT_EQ(a.susPerBlock, b.susPerBlock);
  EXPECT_EQ(a.pcmBytesPerSu, b.pcmBytesPerSu);
  EXPECT_EQ(a.exactBitRate, b.exactBitRate);
  EXPECT_EQ(a.samplingFrequency, b.samplingFrequency);
  EXPECT_EQ(a.ovxCodecInfo, b.ovxCodecInfo);
  EXPECT_EQ(a.familyCode, b.familyCode);
  EXPECT_EQ(a.isPcm, b.isPcm);
  EXPECT_EQ(a.alignBytes, b.alignBytes);
}

}  // namespace qel::test
