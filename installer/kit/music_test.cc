// The music decoder on whole, cut and foreign bytes, as a template may hold
// them.
#include "installer/kit/music.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace setup::kit {
namespace {

std::vector<uint8_t> Tone() {
  std::ifstream in(std::string(SETUP_KIT_TESTDATA) + "/tone.mp3",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MusicTest, TheDecoderTakesWholeAndCutMusicAndRefusesOtherBytes) {
  std::vector<uint8_t> tone = Tone();
  ASSERT_GT(tone.size(), 10000u);
  // Twenty seconds of mono at 16 kHz (the encoder adds a frame or two).
  int64_t whole = DecodeMusic(tone);
  EXPECT_GE(whole, 20 * 16000);
  EXPECT_LT(whole, 20 * 16000 + 4 * 1152);
  std::vector<uint8_t> half(tone.begin(), tone.begin() + tone.size() / 2);
  int64_t cut = DecodeMusic(half);
  EXPECT_GT(cut, whole / 3);
  EXPECT_LT(cut, whole * 2 / 3);
  const std::vector<uint8_t> kForeign[] = {
      {},
      std::vector<uint8_t>(4096, 0),
      {'I', 'D', '3'},
      std::vector<uint8_t>({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})};
  for (const std::vector<uint8_t>& bytes : kForeign)
    EXPECT_EQ(DecodeMusic(bytes), -1) << bytes.size();
}

}  // namespace
}  // namespace setup::kit
