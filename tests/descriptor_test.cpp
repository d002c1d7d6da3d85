// What the host reads before the first frame: the descriptor and the start-up
// check. On Windows the table comes from the built velmora.auf.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "plugin/parts.h"
#include "plugin/plugin.h"
#include "tests/support.h"

namespace {

std::string Bytes(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }

TEST(Descriptor, TextsAreTheCp932Bytes) {
  const FILTER_DLL* t = support::Table();
  EXPECT_EQ(Bytes(t->name), "Velmora");
  ASSERT_EQ(t->track_n, 2);
  EXPECT_EQ(Bytes(t->track_name[0]), "MSE");
  EXPECT_EQ(Bytes(t->track_name[1]), "\x89\xf1\x90\x94");
  ASSERT_EQ(t->check_n, 1);
  const unsigned char label[] = {0x8d, 0xb7, 0x95, 0xaa, 0x94, 0xe4, 0x8a, 0x72, 0x82, 0xf0,
                                 '5',  0x93, 0x5f, 0x81, 0xa8, '1',  0x93, 0x5f, '(',  0x82,
                                 0xe6, 0x82, 0xe8, 0x8d, 0x82, 0x91, 0xac, ')'};
  ASSERT_EQ(strlen(t->check_name[0]), sizeof label);
  EXPECT_EQ(memcmp(t->check_name[0], label, sizeof label), 0);
  EXPECT_EQ(Bytes(t->information), "Velmora version " VELMORA_VERSION);
}

TEST(Descriptor, SettingsTables) {
  const FILTER_DLL* t = support::Table();
  EXPECT_EQ(t->flag, 0x00040000);
  EXPECT_EQ(t->x, 0);
  EXPECT_EQ(t->y, 0);
  EXPECT_EQ(t->track_default[0], 108);
  EXPECT_EQ(t->track_default[1], 1);
  EXPECT_EQ(t->track_s[0], 0);
  EXPECT_EQ(t->track_s[1], 1);
  EXPECT_EQ(t->track_e[0], 4096);
  EXPECT_EQ(t->track_e[1], 8);
  EXPECT_EQ(t->check_default[0], 0);
  EXPECT_NE(t->func_proc, nullptr);
  EXPECT_NE(t->func_init, nullptr);
}

TEST(Descriptor, EveryOtherWordIsZero) {
  const FILTER_DLL* t = support::Table();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(t);
  // Fields with a value, by offset in the 32-bit layout.
  const size_t set[] = {offsetof(FILTER, flag),          offsetof(FILTER, name),
                        offsetof(FILTER, track_n),       offsetof(FILTER, track_name),
                        offsetof(FILTER, track_default), offsetof(FILTER, track_s),
                        offsetof(FILTER, track_e),       offsetof(FILTER, check_n),
                        offsetof(FILTER, check_name),    offsetof(FILTER, check_default),
                        offsetof(FILTER, func_proc),     offsetof(FILTER, func_init),
                        offsetof(FILTER, information)};
  for (size_t off = 0; off < sizeof(FILTER); off += sizeof(void*)) {
    bool has_value = false;
    for (size_t s : set) has_value |= s == off;
    if (has_value) continue;
    void* word;
    memcpy(&word, bytes + off, sizeof word);
    EXPECT_EQ(word, nullptr) << "word at offset " << off;
  }
}

TEST(Descriptor, SameTableOnEveryCall) {
  standin::Plugin plugin;
  std::string error;
  ASSERT_TRUE(standin::LoadPlugin("", &plugin, &error)) << error;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(standin::CallGetFilterTable(plugin.get_filter_table), support::Table());
  standin::UnloadPlugin(&plugin);
}

TEST(Descriptor, FreshFilterRunsFivePointOnce) {
  standin::Host host(support::Table(), 0);
  EXPECT_EQ(host.track(0), 108);
  EXPECT_EQ(host.track(1), 1);
  EXPECT_EQ(host.check(0), 0);
}

TEST(StartUpCheck, DecidesOnEdxBit26Alone) {
  struct Case {
    uint32_t edx;
    BOOL_HOST want;
  };
  const Case cases[] = {{0, 0},        {1u << 26, 1}, {0xFFFFFFFFu, 1}, {~(1u << 26), 0},
                        {1u << 25, 0}, {1u << 27, 0}, {0x178BFBFFu, 1}, {0x0183F9FFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(Sse2Reported(c.edx), c.want) << std::hex << c.edx;
}

TEST(StartUpCheck, AcceptsThisProcessorWhateverTheArgument) {
  standin::Host host(support::Table(), 0);
  EXPECT_EQ(host.Init(), 1);
  EXPECT_EQ(standin::CallInit(support::Table()->func_init, nullptr), 1);
}

}  // namespace
