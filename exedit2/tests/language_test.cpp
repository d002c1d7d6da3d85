// The English language file the package installs, read as the editor reads
// it, against the real table's names: every Japanese setting named in
// English and explained in a tooltip, and no key that names nothing (a key
// the editor never matches leaves that label in Japanese, unnoticed).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "exedit2/standin/host2.h"
#include "exedit2/tests/loaded.h"

namespace {

std::string Utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The names a language file may key: the filter's own and its settings'.
struct Names {
  std::string filter;
  std::vector<std::string> settings;
};

Names NamesOf(const exedit2::FILTER_PLUGIN_TABLE& t) {
  Names n{Utf8(t.name), {}};
  for (void** item = t.items; *item != nullptr; ++item)
    n.settings.push_back(Utf8(static_cast<const wchar_t* const*>(*item)[1]));
  return n;
}

const std::string* Entry(const standin2::LanguageSection& s, const std::string& key) {
  for (const auto& e : s.entries)
    if (e.first == key) return &e.second;
  return nullptr;
}

bool IsSetting(const Names& n, const std::string& key) {
  for (const std::string& s : n.settings)
    if (s == key) return true;
  return false;
}

std::vector<std::string> Problems(const Names& n, const standin2::LanguageFile& f) {
  std::vector<std::string> p;
  const std::string tips = "Tips." + n.filter;
  for (const auto& s : f.sections)
    if (s.name != n.filter && s.name != tips)
      p.push_back("[" + s.name + "] is no section of this filter's");
  if (const standin2::LanguageSection* names = f.Find(n.filter)) {
    for (const std::string& setting : n.settings) {
      if (Ascii(setting)) continue;
      const std::string* english = Entry(*names, setting);
      if (english == nullptr)
        p.push_back(setting + " has no English name");
      else if (english->empty() || !Ascii(*english))
        p.push_back(setting + "=" + *english + " is not an English name");
    }
    for (const auto& e : names->entries)
      if (e.first != n.filter && !IsSetting(n, e.first))
        p.push_back(e.first + " in [" + n.filter + "] names no setting");
  } else {
    p.push_back("no [" + n.filter + "]");
  }
  if (const standin2::LanguageSection* t = f.Find(tips)) {
    std::vector<std::string> keys = n.settings;
    keys.push_back("effect.name");
    for (const std::string& key : keys) {
      const std::string* tip = Entry(*t, key);
      if (tip == nullptr || tip->empty()) p.push_back(key + " has no tooltip");
    }
    for (const auto& e : t->entries)
      if (e.first != "effect.name" && !IsSetting(n, e.first))
        p.push_back(e.first + " in [" + tips + "] names no setting");
  } else {
    p.push_back("no [" + tips + "]");
  }
  return p;
}

// What the editor would make of the text: the reader's refusal, or the
// problems with its names, one line each; "" where there is none.
std::string Check(const Names& n, const std::string& text) {
  standin2::LanguageFile f;
  std::string error;
  if (!standin2::ParseLanguage(text, &f, &error)) return error;
  std::string all;
  for (const std::string& p : Problems(n, f)) all += p + "\n";
  return all;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(Language, TheEnglishFileNamesAndExplainsEverySetting) {
  const exedit2::FILTER_PLUGIN_TABLE& t = *Loaded().table;
  const Names n = NamesOf(t);
  ASSERT_EQ(n.settings.size(), 3u);
  // English.NAME.aul2 is merged into English, its [NAME] read for the filter NAME.
  const std::wstring path = standin2::LanguageDir() + L"English." + t.name + L".aul2";
  standin2::LanguageFile f;
  std::string error;
  ASSERT_TRUE(standin2::ReadLanguageFile(path, &f, &error)) << error;
  std::string problems;
  for (const std::string& p : Problems(n, f)) problems += p + "\n";
  EXPECT_EQ(problems, "");
}

TEST(Language, EveryKindOfBrokenFileIsCaught) {
  const Names n = NamesOf(*Loaded().table);
  ASSERT_EQ(n.settings.size(), 3u);
  const std::string count = n.settings[1], one_point = n.settings[2];
  const std::string good =
      "; comment\r\n[Velmora]\r\nCOUNT=Count\r\nONE=One-point (faster)\r\n\r\n"
      "[Tips.Velmora]\r\neffect.name=a\\nb\r\nMSE=c\r\nCOUNT=d\r\nONE=e\r\n";
  const auto make = [&](const std::string& text) {
    return Replace(Replace(text, "COUNT", count), "ONE", one_point);
  };
  ASSERT_EQ(Check(n, make(good)), "");
  ASSERT_EQ(Check(n, "\xEF\xBB\xBF" + make(Replace(good, "\r\n", "\n"))), "");
  const struct {
    const char* what;
    std::string text;
    std::string found;
  } cases[] = {
      {"the section in lower case", Replace(good, "[Velmora]", "[velmora]"), "no [Velmora]\n"},
      {"a setting left out", Replace(good, "COUNT=Count\r\n", ""), "COUNT has no English name"},
      {"a space after a key", Replace(good, "COUNT=Count", "COUNT =Count"),
       "COUNT  in [Velmora] names no setting"},
      {"a name left in Japanese", Replace(good, "COUNT=Count", "COUNT=COUNT"),
       "is not an English name"},
      {"no tooltips", Replace(good, "[Tips.Velmora]", "[Tips.Velmor]"),
       "[Tips.Velmor] is no section of this filter's\n"},
      {"a tooltip left out", Replace(good, "MSE=c\r\n", ""), "MSE has no tooltip"},
      {"a key twice", Replace(good, "MSE=c", "MSE=c\r\nMSE=f"), "key MSE twice"},
      {"not UTF-8", Replace(good, "Count", "C\xF0\x28unt"), "not UTF-8"},
      {"an entry before any section", "MSE=x\r\n" + good, "line 1: an entry before any section"},
      {"a line of no kind", Replace(good, "MSE=c", "MSE"), "neither a section, an entry"},
  };
  for (const auto& c : cases) {
    const std::string found = Check(n, make(c.text));
    EXPECT_NE(found.find(make(c.found)), std::string::npos) << c.what << ": " << found;
  }
}

}  // namespace
