#include "env/globals.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/resource_loader.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::ScopedFactory;

// Each test runs its calls on a thread of its own, so it starts with an empty loader cache.
template <class F>
void OnFreshThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(LocalizeText, TranslatesWithTheShippedCatalogues) {
  OnFreshThread([] {
    EXPECT_EQ(LocalizeText("文档不存在！", "ENG"), "The document does not exist!");
    EXPECT_EQ(LocalizeText("  文件格式错误！ ", "ENG"), "Wrong file format!");
    EXPECT_EQ(LocalizeText("该报表名称不存在！", "CHT"), "該報表名稱不存在！");
    EXPECT_EQ(LocalizeText("PutDoc错误描述：", "CHT"), "PutDoc錯誤描述：");
    // A key the catalogue lacks comes back as the trimmed key.
    EXPECT_EQ(LocalizeText(" 未知 ", "ENG"), "未知");
    // No catalogue for the language: the trimmed text.
    EXPECT_EQ(LocalizeText(" 文档不存在！ ", "XXX"), "文档不存在！");
    EXPECT_EQ(LocalizeText(" 文档不存在！ ", ""), "文档不存在！");
    EXPECT_EQ(LocalizeText("文档不存在！", "../ENG"), "文档不存在！");
  });
}

TEST(LocalizeText, BlankTextAndChineseNeedNoLoader) {
  struct Case {
    const char* text;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"", "ENG", ""},
      {"   ", "CHS", ""},
      {" 文档 ", "CHS", " 文档 "},
      {" 文档 ", "chs", " 文档 "},
      {" 文档 ", "Chs", " 文档 "},
      {" 文档 ", " CHS", "文档"},
      {" 文档 ", "CHT", "文档"},
  };
  struct NoLoader : FactoryWrapper {
    int made = 0;
    std::shared_ptr<ResourceLoader> CreateResourceLoader() override {
      ++made;
      throw Error(errc::kCantCreate, "test");
    }
  } factory;
  ScopedFactory scoped(&factory);
  OnFreshThread([&] {
    for (const Case& c : cases) EXPECT_EQ(LocalizeText(c.text, c.language), c.expected) << c.text;
  });
  EXPECT_EQ(factory.made, 2);  // only " CHS" and "CHT" looked anything up
}

// A loader that records what is done to it and can be told to fail.
struct Journal {
  int created = 0;
  int unloads = 0;
  int loads = 0;
  bool fail_create = false;
  bool fail_unload = false;
  bool fail_language = false;
  bool return_null = false;
  std::vector<std::string> languages;
};

class RecordingLoader : public ResourceLoader {
 public:
  explicit RecordingLoader(Journal& j) : j_(j) {}
  void Unload() override {
    if (j_.fail_unload) throw Error(5, "test", "unload failed");
    ++j_.unloads;
  }
  void SetResFileBaseName(const std::string& name) override { EXPECT_EQ(name, "Mossgrove"); }
  void SetLanguageID(const std::string& id) override {
    if (j_.fail_language) throw Error(5, "test", "no such language");
    language_ = id;
    j_.languages.push_back(id);
  }
  Variant LoadString(std::string& key) override {
    ++j_.loads;
    if (j_.return_null) return Variant::Null();
    return Variant(language_ + ":" + key);
  }

 private:
  Journal& j_;
  std::string language_;
};

struct RecordingFactory : FactoryWrapper {
  Journal journal;
  std::shared_ptr<ResourceLoader> CreateResourceLoader() override {
    if (journal.fail_create) throw Error(errc::kCantCreate, "test");
    ++journal.created;
    return std::make_shared<RecordingLoader>(journal);
  }
};

TEST(LocalizeText, CachesOneLoaderPerThreadAndLanguage) {
  RecordingFactory factory;
  ScopedFactory scoped(&factory);
  OnFreshThread([] {
    EXPECT_EQ(LocalizeText("a", "CHT"), "CHT:a");
    EXPECT_EQ(LocalizeText("b", "CHT"), "CHT:b");
    EXPECT_EQ(LocalizeText("c", "ENG"), "ENG:c");
    EXPECT_EQ(LocalizeText("d", "CHT"), "CHT:d");
  });
  EXPECT_EQ(factory.journal.created, 3);
  EXPECT_EQ(factory.journal.unloads, 2);
  EXPECT_EQ(factory.journal.loads, 4);

  factory.journal = Journal{};
  OnFreshThread([] {
    LocalizeText("a", "CHT");
    LocalizeText("a", "cht");  // the cache compares the id exactly
    LocalizeText("a", "");     // an empty id is looked up too
  });
  EXPECT_EQ(factory.journal.created, 3);
  EXPECT_EQ(factory.journal.languages, (std::vector<std::string>{"CHT", "cht", ""}));
}

TEST(LocalizeText, PartialFailuresLeaveTheCacheAsFarAsItGot) {
  RecordingFactory factory;
  ScopedFactory scoped(&factory);
  Journal& j = factory.journal;
  OnFreshThread([&] {
    // Creation fails: nothing cached, the trimmed text comes back.
    j.fail_create = true;
    EXPECT_EQ(LocalizeText(" a ", "ENG"), "a");
    j.fail_create = false;
    EXPECT_EQ(LocalizeText("a", "ENG"), "ENG:a");
    EXPECT_EQ(j.created, 1);

    // Unload fails: the old loader stays cached for its language.
    j.fail_unload = true;
    EXPECT_EQ(LocalizeText("b", "CHT"), "b");
    EXPECT_EQ(j.created, 1);
    j.fail_unload = false;
    EXPECT_EQ(LocalizeText("b", "ENG"), "ENG:b");
    EXPECT_EQ(j.created, 1);

    // Setting the language fails: the new loader is cached, the cached language is still
    // ENG, so the next CHT call makes yet another loader...
    j.fail_language = true;
    EXPECT_EQ(LocalizeText("c", "CHT"), "c");
    EXPECT_EQ(j.created, 2);
    j.fail_language = false;
    EXPECT_EQ(LocalizeText("c", "CHT"), "CHT:c");
    EXPECT_EQ(j.created, 3);
    // When the cached language already is the one asked for, the half-made loader is
    // reused as it is.
    j.fail_language = true;
    EXPECT_EQ(LocalizeText("d", "ENG"), "d");  // loader 4 cached, language still CHT
    j.fail_language = false;
    EXPECT_EQ(LocalizeText("e", "CHT"), ":e");
    EXPECT_EQ(j.created, 4);

    // A value that is no text: the trimmed text.
    j.return_null = true;
    EXPECT_EQ(LocalizeText(" h ", "CHT"), "h");
  });
}

TEST(LocalizeText, LeavesThePendingErrorAsItWas) {
  RecordingFactory factory;
  ScopedFactory scoped(&factory);
  OnFreshThread([&] {
    ErrorRecord pending{5, "Invalid procedure call or argument", 17, "help.chm", "Velmora"};
    for (bool fail : {false, true}) {
      factory.journal.fail_create = fail;
      ThreadErrorRecord() = pending;
      LocalizeText("x", fail ? "ENG" : "CHT");
      EXPECT_EQ(ThreadErrorRecord(), pending);
    }
    ThreadErrorRecord() = ErrorRecord{};
    factory.journal.fail_create = true;
    LocalizeText("x", "XYZ");
    EXPECT_EQ(ThreadErrorRecord(), ErrorRecord{});
  });
}

}  // namespace
}  // namespace velmora
