// A key's values: the order they enumerate and export in, finding them by
// name under the machine's folding, names holding a NUL, and enumeration by
// index across deletions. Keys of a few values and keys of thousands are
// kept apart by the machine (a name index past a handful), so every case
// runs at both sizes.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

constexpr char16_t kBase[] = u"SOFTWARE\\Test";

using ValuesTest = MachineTest;

// The machine's one rule, written out again: a-z and A-Z are the same
// letter, every other unit is itself.
bool SameName(const std::u16string& a, const std::u16string& b) {
  const auto fold = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::u16string Numbered(const char16_t* prefix, int i) {
  std::u16string out(prefix);
  for (char c : std::to_string(i)) out.push_back(static_cast<char16_t>(c));
  return out;
}

struct Stored {
  std::u16string name;  // as first written
  std::uint32_t data;
};

std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}

std::vector<std::u16string> NamesOf(const std::vector<Stored>& model) {
  std::vector<std::u16string> out;
  for (const Stored& s : model) out.push_back(s.name);
  return out;
}

std::vector<std::u16string> ExportedNames(const EmulatedMachine& m) {
  for (const RegKeyImage& k : m.Export()) {
    if (k.path == kBase) {
      std::vector<std::u16string> out;
      for (const RegValueImage& v : k.values) out.push_back(v.name);
      return out;
    }
  }
  return {};
}

// Overwriting keeps a value's place and its first spelling, deleting takes
// it out of the order, writing it again puts it last; each name is found in
// any spelling that folds to it and in no other.
TEST_F(ValuesTest, OrderAfterOverwriteDeleteAndRewrite) {
  for (const int count : {4, 200}) {
    SCOPED_TRACE(count);
    m_.DeleteKey(kBase);
    UniqueHkey key(m_);
    ASSERT_EQ(Create(kBase, kKeyAllAccess, &key), kErrorSuccess);
    std::vector<std::u16string> expected;
    for (int i = 0; i < count; ++i) {
      expected.push_back(Numbered(u"value", i));
      ASSERT_EQ(SetDword(key.get(), expected.back().c_str(), 1), kErrorSuccess);
    }
    // Other spellings of the same names.
    ASSERT_EQ(SetDword(key.get(), u"VALUE1", 2), kErrorSuccess);
    ASSERT_EQ(SetDword(key.get(), u"vAlUe0", 3), kErrorSuccess);
    ASSERT_EQ(m_.RegDeleteValue(key.get(), u"Value2"), kErrorSuccess);
    expected.erase(expected.begin() + 2);
    ASSERT_EQ(SetDword(key.get(), u"VALUE2", 4), kErrorSuccess);
    expected.push_back(u"VALUE2");
    EXPECT_EQ(ValueNames(kBase), expected);
    EXPECT_EQ(ExportedNames(m_), expected);

    struct Lookup {
      const char16_t* name;
      std::optional<std::uint32_t> data;
    };
    const Lookup lookups[] = {
        {u"value1", 2},
        {u"Value0", 3},
        {u"value2", 4},
        {u"value3", 1},
        {u"value", std::nullopt},
        {u"value3 ", std::nullopt},
        {u"walue1", std::nullopt},  // 'w' and 'W' fold to themselves only
    };
    for (const Lookup& l : lookups) {
      SCOPED_TRACE(&l - lookups);
      std::uint32_t data = 0;
      std::uint32_t size = sizeof data;
      const Status s = m_.RegQueryValueEx(key.get(), l.name, nullptr,
                                          reinterpret_cast<std::uint8_t*>(&data), &size);
      if (l.data) {
        ASSERT_EQ(s, kErrorSuccess);
        EXPECT_EQ(data, *l.data);
      } else {
        EXPECT_EQ(s, kErrorFileNotFound);
      }
    }
    EXPECT_EQ(m_.RegDeleteValue(key.get(), u"value2x"), kErrorFileNotFound);
    EXPECT_EQ(m_.RegDeleteValue(key.get(), u"VALUE3"), kErrorSuccess);
    EXPECT_EQ(m_.RegDeleteValue(key.get(), u"value3"), kErrorFileNotFound);
  }
}

// Only a-z and A-Z fold: names that other foldings take as one (upper and
// lower case beyond ASCII, '[' and '{', '@' and '`') are distinct values,
// and so are names that differ after a NUL, which direct access keeps whole.
TEST_F(ValuesTest, NamesAreOneByTheMachinesFoldingAlone) {
  const std::u16string distinct[] = {
      u"x[",
      u"x{",
      u"x@",
      u"x`",
      u"\u00e9",
      u"\u00c9",
      u"",
      std::u16string(u"n\0a", 3),
      u"n",
      std::u16string(u"n\0", 2),
      std::u16string(u"n\0b", 3),
      u"_",
      u"^",
  };
  for (const int filler : {0, 100}) {
    SCOPED_TRACE(filler);
    m_.DeleteKey(kBase);
    m_.CreateKey(kBase);
    std::vector<std::u16string> expected;
    for (int i = 0; i < filler; ++i) {
      expected.push_back(Numbered(u"f", i));
      m_.SetDword(kBase, expected.back(), 0);
    }
    for (std::size_t i = 0; i < std::size(distinct); ++i) {
      m_.SetDword(kBase, distinct[i], static_cast<std::uint32_t>(i));
      expected.push_back(distinct[i]);
    }
    // The same names again in other spellings: set in place.
    m_.SetDword(kBase, u"X[", 100);
    m_.SetDword(kBase, std::u16string(u"N\0A", 3), 101);
    EXPECT_EQ(ValueNames(kBase), expected);
    EXPECT_EQ(ExportedNames(m_), expected);
    for (std::size_t i = 0; i < std::size(distinct); ++i) {
      const auto v = m_.Value(kBase, distinct[i]);
      ASSERT_TRUE(v.has_value()) << i;
      const std::uint32_t want = i == 0 ? 100 : i == 7 ? 101 : static_cast<std::uint32_t>(i);
      EXPECT_EQ(v->data, DwordBytes(want)) << i;
    }
    // The registry calls take names up to their NUL: "n\0a" reaches "n".
    UniqueHkey key(m_);
    ASSERT_EQ(Open(kBase, kKeyAllAccess, &key), kErrorSuccess);
    ASSERT_EQ(m_.RegDeleteValue(key.get(), std::u16string(u"n\0a", 3).c_str()), kErrorSuccess);
    EXPECT_FALSE(m_.Value(kBase, u"n").has_value());
    EXPECT_TRUE(m_.Value(kBase, std::u16string(u"n\0a", 3)).has_value());
    m_.Apply({{RegEdit::Kind::kDeleteValue, kBase, {std::u16string(u"N\0A", 3), 0, {}}}});
    EXPECT_FALSE(m_.Value(kBase, std::u16string(u"n\0a", 3)).has_value());
    EXPECT_TRUE(m_.Value(kBase, std::u16string(u"n\0", 2)).has_value());
    EXPECT_TRUE(m_.Value(kBase, std::u16string(u"n\0b", 3)).has_value());
  }
}

// Random writes, overwrites in other spellings, deletions (through a
// handle, by direct access, of the value just enumerated), clearing, and
// enumeration by index between them, each answer checked against a model.
// The population grows and shrinks in turn, so keys cross the size at which
// the machine indexes them both ways, and deletions leave runs of gaps.
TEST_F(ValuesTest, EveryAnswerMatchesAModelThroughRandomChanges) {
  for (const int pool : {8, 60, 2000}) {
    SCOPED_TRACE(pool);
    m_.DeleteKey(kBase);
    m_.CreateKey(kBase);
    UniqueHkey key(m_);
    ASSERT_EQ(Open(kBase, kKeyAllAccess, &key), kErrorSuccess);
    std::vector<Stored> model;
    std::uint32_t seed = 2024u + static_cast<std::uint32_t>(pool);
    const auto next = [&seed](std::uint32_t bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % bound;
    };
    // A name of the pool in a random spelling; every eighth holds a NUL.
    const auto name = [&](bool* withNul) {
      const int i = static_cast<int>(next(static_cast<std::uint32_t>(pool)));
      std::u16string n = Numbered(u"name", i);
      *withNul = i % 8 == 7;
      if (*withNul) n.insert(1, 1, u'\0');
      for (char16_t& c : n) {
        if (c >= u'a' && c <= u'z' && next(2) == 0) c = static_cast<char16_t>(c - u'a' + u'A');
      }
      return n;
    };
    const auto inModel = [&](const std::u16string& n) {
      return std::find_if(model.begin(), model.end(),
                          [&](const Stored& s) { return SameName(s.name, n); });
    };
    std::uint32_t index = 0;
    std::uint32_t data = 0;
    const int steps = 40 * pool + 2000;
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      // Phases of mostly writes and of mostly deletions.
      const bool growing = (step / (4 * pool + 200)) % 2 == 0;
      const std::uint32_t what = next(100);
      bool withNul = false;
      const std::u16string n = name(&withNul);
      const auto at = inModel(n);
      if (what < (growing ? 45u : 15u)) {  // a write
        ++data;
        if (withNul || what % 2 == 0) {
          m_.SetDword(kBase, n, data);
        } else {
          ASSERT_EQ(SetDword(key.get(), n.c_str(), data), kErrorSuccess);
        }
        if (at != model.end()) {
          at->data = data;
        } else {
          model.push_back(Stored{n, data});
        }
      } else if (what < 60) {  // a deletion
        if (withNul || what % 2 == 0) {
          m_.Apply({{RegEdit::Kind::kDeleteValue, kBase, {n, 0, {}}}});
        } else {
          ASSERT_EQ(m_.RegDeleteValue(key.get(), n.c_str()),
                    at != model.end() ? kErrorSuccess : kErrorFileNotFound);
        }
        if (at != model.end()) model.erase(at);
      } else if (what < 75) {  // a lookup
        const auto v = m_.Value(kBase, n);
        ASSERT_EQ(v.has_value(), at != model.end());
        if (v) {
          EXPECT_EQ(v->data, DwordBytes(at->data));
        }
        if (!withNul) {
          std::uint32_t got = 0;
          std::uint32_t size = sizeof got;
          const Status s = m_.RegQueryValueEx(key.get(), n.c_str(), nullptr,
                                              reinterpret_cast<std::uint8_t*>(&got), &size);
          ASSERT_EQ(s, at != model.end() ? kErrorSuccess : kErrorFileNotFound);
          if (s == kErrorSuccess) {
            EXPECT_EQ(got, at->data);
          }
        }
      } else if (what == 75 && next(pool / 4 + 1) == 0) {  // now and then, all go
        ASSERT_EQ(m_.RegDeleteTree(key.get(), nullptr), kErrorSuccess);
        model.clear();
      } else {  // an enumeration
        if (what >= 95 && index < model.size()) {
          // The value just enumerated goes, and the same index is asked
          // again, as a caller emptying a key does.
          ASSERT_EQ(m_.RegDeleteValue(key.get(), model[index].name.c_str()),
                    model[index].name.find(u'\0') == std::u16string::npos ? kErrorSuccess
                                                                          : kErrorFileNotFound);
          if (model[index].name.find(u'\0') == std::u16string::npos) {
            model.erase(model.begin() + index);
          }
        }
        index = what < 88   ? index + 1
                : what < 95 ? next(static_cast<std::uint32_t>(model.size()) + 2)
                            : index;
        char16_t found[32];
        std::uint32_t length = 32;
        std::uint32_t got = 0;
        std::uint32_t size = sizeof got;
        const Status s = m_.RegEnumValue(key.get(), index, found, &length, nullptr,
                                         reinterpret_cast<std::uint8_t*>(&got), &size);
        if (index < model.size()) {
          ASSERT_EQ(s, kErrorSuccess);
          ASSERT_EQ(std::u16string(found, length), model[index].name);
          ASSERT_EQ(got, model[index].data);
        } else {
          ASSERT_EQ(s, kErrorNoMoreItems);
          index = 0;
        }
      }
      if (step % 500 == 499 || step + 1 == steps) {
        ASSERT_EQ(ValueNames(kBase), NamesOf(model));
        ASSERT_EQ(ExportedNames(m_), NamesOf(model));
      }
    }
  }
}

// Deleting every value of a large key one after another, from either end,
// leaves none, and the key takes values again in the order written.
TEST_F(ValuesTest, EmptiedOneByOneAndFilledAgain) {
  constexpr int kCount = 5000;
  for (const bool fromTheEnd : {false, true}) {
    SCOPED_TRACE(fromTheEnd);
    m_.DeleteKey(kBase);
    UniqueHkey key(m_);
    ASSERT_EQ(Create(kBase, kKeyAllAccess, &key), kErrorSuccess);
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(SetDword(key.get(), Numbered(u"v", i).c_str(), 1), kErrorSuccess);
    }
    for (int i = 0; i < kCount; ++i) {
      const int which = fromTheEnd ? kCount - 1 - i : i;
      ASSERT_EQ(m_.RegDeleteValue(key.get(), Numbered(u"V", which).c_str()), kErrorSuccess);
      if (i % 1000 == 0) {
        std::vector<std::u16string> left;
        for (int j = 0; j < kCount - 1 - i; ++j) {
          left.push_back(Numbered(u"v", fromTheEnd ? j : i + 1 + j));
        }
        ASSERT_EQ(ValueNames(kBase), left);
      }
    }
    EXPECT_TRUE(ValueNames(kBase).empty());
    EXPECT_EQ(m_.RegDeleteValue(key.get(), u"v0"), kErrorFileNotFound);
    for (const char16_t* n : {u"b", u"a", u"c"})
      ASSERT_EQ(SetDword(key.get(), n, 2), kErrorSuccess);
    EXPECT_EQ(ValueNames(kBase), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  }
}

}  // namespace
}  // namespace vexlo::testing
