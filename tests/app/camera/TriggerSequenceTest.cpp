// The sequencer's byte block, the effective step values and the profile values of sequences.
#include "app/camera/TriggerSequence.h"
#include "sdk/usb/Md5.h"
#include "tests/app/TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the sequencer's stored form at three levels: the byte block, the step values derived from
// it, and the profile values that hold it. The block is 16 GUID bytes, a 16-byte MD5 at offset 16
// that covers everything from offset 32, a 4-byte count at 32 and the entries from 36. Blocks come
// from BuildSequencerBlob, are edited at those offsets and go back through ParseSequencerBlob. An
// edit that should get past the digest check has to be followed by Redigest.
SequencerEntry Entry(std::u16string name, std::vector<SequencerStep> steps) { return {std::move(name), std::move(steps)}; }

// Hashes everything from byte 32 and writes the result to bytes 16 to 31, so that an edited count
// or length reaches the entry reader. The block must hold at least 32 bytes, or the size
// subtraction wraps.
void Redigest(std::vector<uint8_t>& blob) { Md5::Digest(blob.data() + 32, blob.size() - 32, blob.data() + 16); }

}  // namespace

TEST(TriggerSequenceTest, EmptyListIsTheGuidTheDigestOfFourZeroBytesAndTheCount) {
  const std::vector<uint8_t> blob = BuildSequencerBlob({});
  ASSERT_EQ(blob.size(), 36u);
  const uint8_t guid[16] = {0x8C, 0xCD, 0xE3, 0x7C, 0xF7, 0xC3, 0x27, 0x47,
                            0x83, 0x8C, 0x33, 0xC3, 0xD2, 0xE9, 0x6D, 0x3E};
  EXPECT_EQ(std::memcmp(blob.data(), guid, 16), 0);
  // MD5 of four zero bytes.
  const uint8_t digest[16] = {0xf1, 0xd3, 0xff, 0x84, 0x43, 0x29, 0x77, 0x32,
                              0x86, 0x2d, 0xf2, 0x1d, 0xc4, 0xe5, 0x72, 0x94};
  EXPECT_EQ(std::memcmp(blob.data() + 16, digest, 16), 0);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 32, blob.end()), std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(ParseSequencerBlob(blob.data(), blob.size()).empty());
}

TEST(TriggerSequenceTest, EntriesAreWrittenInOrderAndReadBack) {
  // The middle entry has neither name nor steps, which shows that an empty entry keeps its place
  // in the list.
  const SequencerList list = {Entry(u"Fast", {{0, 0, 250}, {1000, 120, 0}, {0, 0, 1500}}), Entry(u"", {}),
                              Entry(u"Zoë & \u4e16", {{7, 8, 9}})};
  const std::vector<uint8_t> blob = BuildSequencerBlob(list);
  // Entry 0 at 36: name length 4, "Fast" in UTF-16, step count 3, then the first step.
  const std::vector<uint8_t> head = {4, 0, 0, 0, 'F', 0, 'a', 0, 's', 0, 't', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 250, 0, 0, 0};
  // The compared head is 4 + 8 + 4 + 12 = 28 bytes. The name length counts UTF-16 units, so "Fast"
  // stores 4 for its 8 bytes, and the first step's delay of 250 is the last of its three fields.
  EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 36, blob.begin() + 36 + long(head.size())), head);
  // Low byte of the little-endian entry count.
  EXPECT_EQ(blob[32], 3);
  const SequencerList back = ParseSequencerBlob(blob.data(), blob.size());
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].name, list[i].name);
    EXPECT_EQ(back[i].steps, list[i].steps);
  }
}

TEST(TriggerSequenceTest, DamagedBlocksReadAsNoSequences) {
  // One entry with a one-letter name and one step gives 36 + 4 + 2 + 4 + 12 = 58 bytes, so byte 3
  // lies in the GUID, byte 20 in the digest and the last byte in the step.
  const std::vector<uint8_t> good = BuildSequencerBlob({Entry(u"A", {{100, 0, 0}})});
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"wrong guid", [](auto& b) { b[3] ^= 1; }},
      {"wrong digest", [](auto& b) { b[20] ^= 1; }},
      {"payload changed under the digest", [](auto& b) { b.back() ^= 1; }},
      {"placeholder never replaced", [](auto& b) { std::memcpy(b.data() + 16, "0123456789abcdef", 16); }},
      {"shorter than a count", [](auto& b) { b.resize(35); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so a failure points to that one change.
    std::vector<uint8_t> b = good;
    c.damage(b);
    EXPECT_TRUE(ParseSequencerBlob(b.data(), b.size()).empty()) << c.what;
  }
  // A null pointer reads as empty even when the size given with it is not zero.
  EXPECT_TRUE(ParseSequencerBlob(nullptr, 100).empty());
}

TEST(TriggerSequenceTest, CountBeyondTheBlockHoldsNoMoreEntriesThanTheBytesCanContain) {
  // Two real entries, then the count claims four billion.
  std::vector<uint8_t> blob = BuildSequencerBlob({Entry(u"A", {{100, 0, 0}}), Entry(u"B", {})});
  blob[32] = blob[33] = blob[34] = blob[35] = 0xFF;
  // Without a matching digest the block would read as empty and the count would not be tested.
  Redigest(blob);
  const SequencerList list = ParseSequencerBlob(blob.data(), blob.size());
  // 30 bytes of entries hold at most three of the smallest (8-byte) entries.
  EXPECT_LE(list.size(), (blob.size() - 36) / 8);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].name, u"A");
  EXPECT_EQ(list[0].steps, (std::vector<SequencerStep>{{100, 0, 0}}));
  EXPECT_EQ(list[1].name, u"B");

  // A count of 3 over one entry cut inside its steps: three entries, the first with its name
  // and no steps, the others empty.
  std::vector<uint8_t> cut = BuildSequencerBlob({Entry(u"A", {{100, 0, 0}, {200, 0, 0}})});
  cut[32] = 3;
  // Drops the last field of the second step. The step count of 2 asks for 24 bytes and only 20 are
  // left, so not even the complete first step is taken.
  cut.resize(cut.size() - 4);
  Redigest(cut);
  const SequencerList partial = ParseSequencerBlob(cut.data(), cut.size());
  ASSERT_EQ(partial.size(), 3u);
  EXPECT_EQ(partial[0].name, u"A");
  EXPECT_TRUE(partial[0].steps.empty());
  EXPECT_TRUE(partial[1].name.empty() && partial[2].steps.empty());

  // A name length beyond the block stops reading.
  std::vector<uint8_t> longName = BuildSequencerBlob({Entry(u"A", {})});
  // Little-endian 0x7FFFFFFF, a name of 2147483647 units. The entry count is still 1, which is why
  // one empty entry comes back.
  longName[36] = 0xFF, longName[37] = 0xFF, longName[38] = 0xFF, longName[39] = 0x7F;
  Redigest(longName);
  const SequencerList named = ParseSequencerBlob(longName.data(), longName.size());
  ASSERT_EQ(named.size(), 1u);
  EXPECT_TRUE(named[0].name.empty());
}

TEST(TriggerSequenceTest, EffectiveValuesComeFromTheNearestEarlierNonZeroStep) {
  // Exposure and gain are looked up separately. Step 4 has its own gain of 150 but no exposure, so
  // it takes 5000 from step 2; step 1 finds no gain at or before it and gives 0. Index 99 is past
  // the end and reads as the last step.
  const SequencerEntry e = Entry(u"", {{0, 0, 0}, {1000, 0, 0}, {5000, 300, 0}, {0, 0, 10}, {0, 150, 0}});
  struct Case {
    size_t index;
    uint32_t exposure, gain;
  } cases[] = {{0, 0, 0}, {1, 1000, 0}, {2, 5000, 300}, {3, 5000, 300}, {4, 5000, 150}, {99, 5000, 150}};
  for (const Case& c : cases)
    EXPECT_EQ(EffectiveStepValues(e, c.index), std::make_pair(c.exposure, c.gain)) << c.index;
  // An entry without steps gives zeros for both values.
  EXPECT_EQ(EffectiveStepValues(SequencerEntry{}, 0), std::make_pair(0u, 0u));
}

TEST(TriggerSequenceTest, ProfileValuesOfTheSavedListAndTheModelSequence) {
  TempProfile p;
  EXPECT_TRUE(LoadSavedSequences(*p).empty());
  const SequencerList saved = {Entry(u"One", {{0, 0, 5}, {900, 0, 0}}), Entry(u"Two", {})};
  ASSERT_TRUE(StoreSavedSequences(*p, saved));
  EXPECT_EQ(LoadSavedSequences(*p).size(), 2u);
  // The saved list is one binary value holding the same block that BuildSequencerBlob returns.
  EXPECT_EQ(*p->GetBinary("Sequencer", "save"), BuildSequencerBlob(saved));

  // A name outside ASCII checks that the UTF-16 model name and the UTF-8 key used below reach the
  // same value.
  const std::u16string model = u"Model Ü-200";
  SequencerEntry current = Entry(u"", {{0, 0, 7}, {1200, 10, 0}});
  ASSERT_TRUE(StoreModelSequence(*p, model, current));
  SequencerEntry read;
  ASSERT_TRUE(LoadModelSequence(*p, model, read));
  EXPECT_EQ(read.steps, current.steps);
  // No steps: an empty value, which loads as nothing.
  ASSERT_TRUE(StoreModelSequence(*p, model, SequencerEntry{}));
  // The value still exists but has no bytes, so storing no steps replaces the earlier sequence.
  EXPECT_TRUE(p->GetBinary("Sequencer", "Model Ü-200")->empty());
  EXPECT_FALSE(LoadModelSequence(*p, model, read));
  // Two entries under the model's name are not taken.
  const std::vector<uint8_t> two = BuildSequencerBlob(saved);
  p->WriteBinary("Sequencer", "Model Ü-200", two.data(), two.size());
  EXPECT_FALSE(LoadModelSequence(*p, model, read));
}
