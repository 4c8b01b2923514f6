// Reading a report's document out of the store and recording its page, on each database.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

using test::TestInstallation;

// Each message exists in two languages: descriptions with Language=CHS give the Chinese text,
// those with Language=ENG the English one below. They are compared for equality, so a single
// changed character in the service's wording fails these tests.
const char* const kNoReport = "该报表名称不存在！";
const char* const kNoDocument = "该报表实体不存在！";
// A prefix is followed by a description of the failure. Tests compare the whole text where the
// description is fixed, and only the start where the database driver words it.
const char* const kReadPrefix = "EISBinaryRead错误描述：";
const char* const kUpdatePrefix = "EISUpdImgAndPath错误描述：";
const char* const kNoReportEng = "This report name does not exist!";
const char* const kNoDocumentEng = "The document of this report does not exist!";
const char* const kReadPrefixEng = "EISBinaryRead error description: ";
const char* const kUpdatePrefixEng = "EISUpdImgAndPath error description: ";
const char* const kInvalidArgument = "Invalid procedure call or argument";

// Makes repeatable test bytes, so a test can call this again with the same arguments instead of
// keeping the document. Content depends on the seed alone: with one seed, a shorter pattern is the
// beginning of a longer one, so tests that must tell documents apart vary the size or the seed.
Bytes Pattern(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after very
    // few steps.
    bytes[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // compare cuts its range at the end of text, so a text shorter than the prefix gives false
  // instead of throwing.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The out parameters start with values no stored report here has, so a test can tell a parameter
// the call left alone from one it wrote.
struct ReadOutcome {
  std::string result;
  std::string type = "untouched";
  std::int32_t size = -12345;
  std::vector<Variant> chunks{Variant("sentinel")};

  bool OutParametersUntouched() const {
    // The size check comes first so that chunks[0] is not reached on an empty array.
    return type == "untouched" && size == -12345 && chunks.size() == 1 &&
           chunks[0] == Variant("sentinel");
  }
};

class ReportStore : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    db().CreateSchema();
  }

  // Adds a row and never replaces one: storing a name twice gives two rows, and loops that reuse a
  // name delete first. The default FChecked of 0 means not yet converted. FPath is left out, and
  // the write-back tests rely on it being NULL.
  void Store(const std::string& name, const Variant& document, const std::string& type = "DOC",
             const Variant& checked = Variant(0)) {
    db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,?)",
                 {Variant(name), document, Variant(type), checked});
  }
  // The style matters to the write-back: rows of style 1 receive the page, rows of style 2 do not.
  void Group(const std::string& name, std::int32_t style) {
    db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, ?)",
                 {Variant(name), Variant(style)});
  }

  // Takes the process from the caller, because a process remembers the language of an earlier
  // call, and takes the description raw, so that malformed ones can be tried.
  ReadOutcome Read(CProcess& process, const std::string& name, const std::string& dsn) {
    ReadOutcome out;
    out.result = process.EISBinaryRead(dsn, name, out.type, out.size, out.chunks);
    return out;
  }
  ReadOutcome Read(const std::string& name, const std::string& language = "CHS") {
    // A new process for each read, so no language carries over from an earlier one.
    CProcess process;
    return Read(process, name, db().Dsn(language));
  }

  // Success needs the page in place beforehand. Its name is the staged name with the last four
  // characters replaced by ".asp", so "rpt1.DOC" needs PlacePage("rpt1.asp").
  std::string Update(const std::string& name, const std::string& staged,
                     const std::string& language = "CHS") {
    CProcess process;
    return process.EISUpdImgAndPath(db().Dsn(language), name, staged);
  }

  // The document a chunk array holds, checking its layout on the way.
  static Bytes Joined(const std::vector<Variant>& chunks) {
    Bytes all;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const Bytes& piece = chunks[k].AsBytes();
      // Only the last element may differ from 1024 bytes, and its size is left to the caller to
      // check. Writing k + 1 < size() avoids subtracting from an unsigned zero.
      if (k + 1 < chunks.size()) {
        // A non-fatal check, since gtest's fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_EQ(piece.size(), 1024u) << "element " << k;
      }
      all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
  }

  // gtest builds a fixture object for each test, so every test starts with its own installation,
  // ready before SetUp runs.
  TestInstallation install_;
};

TEST_P(ReportStore, DocumentsReadBackByteExactInChunks) {
  struct Case {
    std::size_t size;
    std::size_t elements;
    std::size_t last;
  };
  // 20,971,841 bytes: 20,480 full elements and one of 321 bytes, so 20,481 elements.
  const std::size_t big = 20 * 1024 * 1024 + 321;
  // The element count is size / 1024 + 1, so a size that is an exact multiple ends with an empty
  // element: 2048 gives 2048 / 1024 + 1 = 3 elements, the last of 0 bytes, while 1023 gives one
  // element of 1023.
  const Case cases[] = {{1, 1, 1},    {1023, 1, 1023}, {1024, 2, 0},
                        {1025, 2, 1}, {2048, 3, 0},    {big, big / 1024 + 1, 321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    db().Execute("DELETE FROM t_RPT_EISDOC");
    // Seeding with the size gives each case its own content, so bytes left from the previous case
    // would not pass for this one's.
    const Bytes document = Pattern(c.size, static_cast<unsigned>(c.size));
    Store("report", Variant(document), " XLS ");
    ReadOutcome out = Read("report");
    EXPECT_EQ(out.result, "");
    EXPECT_EQ(out.type, "XLS");
    EXPECT_EQ(out.size, static_cast<std::int32_t>(c.size));
    // Fatal, because back() on an empty array below would be undefined.
    ASSERT_EQ(out.chunks.size(), c.elements);
    EXPECT_EQ(out.chunks.back().AsBytes().size(), c.last);
    EXPECT_TRUE(Joined(out.chunks) == document);
  }
}

// The row exists but holds no bytes. Unlike with an unknown name, the type is still written,
// trimmed, while the message takes the place of the chunks.
TEST_P(ReportStore, MissingOrEmptyDocumentSetsTypeAndSize) {
  struct Case {
    const char* label;
    Variant document;
    const char* language;
    const char* message;
  };
  const Case cases[] = {
      {"null", Variant::Null(), "CHS", kNoDocument},
      {"empty", Variant(Bytes{}), "CHS", kNoDocument},
      {"null, English", Variant::Null(), "ENG", kNoDocumentEng},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    db().Execute("DELETE FROM t_RPT_EISDOC");
    Store("r", c.document, " DOC ");
    ReadOutcome out = Read("r", c.language);
    EXPECT_EQ(out.result, c.message);
    EXPECT_EQ(out.type, "DOC");
    EXPECT_LE(out.size, 0);
    // The chunk array is left as it was.
    ASSERT_EQ(out.chunks.size(), 1u);
    EXPECT_EQ(out.chunks[0], Variant("sentinel"));
  }
}

TEST_P(ReportStore, NamesAreTrimmedAndBound) {
  const std::vector<std::string> names = {"plain", "报表名称", "O'Brien \"quoted\"", "x' OR '1'='1",
                                          "with  inner  spaces"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The document's length marks its row: the five names get 10 to 14 bytes, so the size read
    // back tells which row was found.
    Store(names[i], Variant(Pattern(10 + i)));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // The padding is on the requested name only; the stored names have none.
    ReadOutcome out = Read("  " + names[i] + "  ");
    EXPECT_EQ(out.result, "");
    EXPECT_EQ(out.size, static_cast<std::int32_t>(10 + i));
  }
  // Neither an injected condition nor inner spaces find another row.
  ReadOutcome none = Read("nobody' OR '1'='1");
  EXPECT_EQ(none.result, kNoReport);
  EXPECT_TRUE(none.OutParametersUntouched());
}

TEST_P(ReportStore, UnknownNameLeavesOutParametersAlone) {
  Store("known", Variant(Pattern(5)));
  struct Case {
    const char* language;
    const char* message;
  };
  // These messages are compared whole: an unknown name is an answer, not a failure, so no
  // EISBinaryRead prefix stands before them.
  for (const Case& c : {Case{"CHS", kNoReport}, Case{"ENG", kNoReportEng}}) {
    ReadOutcome out = Read("unknown", c.language);
    EXPECT_EQ(out.result, c.message);
    EXPECT_TRUE(out.OutParametersUntouched());
  }
}

TEST_P(ReportStore, ConversionStateIsTrimmedTextOfFChecked) {
  // FChecked as text, so that " 1 " can be stored as such on both databases.
  db().Execute("DROP TABLE t_RPT_EISDOC");
  // Keeps the columns that Store and the service name, with FChecked as text. The binary column's
  // type is the one thing that differs between the databases.
  db().Execute(std::string("CREATE TABLE t_RPT_EISDOC (FName VARCHAR(255), FBinaryImg ") +
               (db().is_postgresql() ? "BYTEA" : "BLOB") +
               ", FType VARCHAR(20), FChecked VARCHAR(10), FPath VARCHAR(255))");
  struct Case {
    Variant checked;
    bool finished;
  };
  // The state is compared as text after trimming, not as a number: " 1 " counts as finished, but
  // "01" does not, though its value is also 1.
  const Case cases[] = {{Variant("1"), true},  {Variant(" 1 "), true}, {Variant("0"), false},
                        {Variant("2"), false}, {Variant("01"), false}, {Variant(""), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("FChecked '" + c.checked.ToString() + "'");
    db().Execute("DELETE FROM t_RPT_EISDOC");
    Store("r", Variant(Pattern(100)), "DOC", c.checked);
    ReadOutcome out = Read("r");
    if (c.finished) {
      EXPECT_EQ(out.result, "Finished");
      // A finished report is answered from its state alone, even though this row still holds a
      // document.
      EXPECT_TRUE(out.OutParametersUntouched());
    } else {
      EXPECT_EQ(out.result, "");
      EXPECT_EQ(out.size, 100);
    }
  }
}

TEST_P(ReportStore, NumericFChecked) {
  struct Case {
    Variant checked;
    const char* result;  // nullptr: the prefixed failure
  };
  // A NULL state is not taken as unconverted: it ends in the prefixed failure, unlike 0 and 2,
  // which are read normally.
  const Case cases[] = {
      {Variant(1), "Finished"}, {Variant(0), ""}, {Variant(2), ""}, {Variant::Null(), nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checked.IsNull() ? std::string("NULL") : c.checked.ToString());
    db().Execute("DELETE FROM t_RPT_EISDOC");
    Store("r", Variant(Pattern(2000)), "DOC", c.checked);
    ReadOutcome out = Read("r", "ENG");
    if (c.result) {
      EXPECT_EQ(out.result, c.result);
    } else {
      EXPECT_TRUE(StartsWith(out.result, kReadPrefixEng)) << out.result;
      // Some description must follow the prefix; its wording is left open.
      EXPECT_GT(out.result.size(), std::string(kReadPrefixEng).size());
    }
  }
}

TEST_P(ReportStore, NullTypeIsAFailure) {
  // Written out here because Store always supplies a type. The document and state are good, so the
  // NULL FType is the only cause of the failure.
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FChecked) VALUES ('r', ?, 0)",
               {Variant(Pattern(10))});
  ReadOutcome out = Read("r");
  EXPECT_EQ(out.result, std::string(kReadPrefix) + "Type mismatch");
}

TEST_P(ReportStore, ConnectionStringIsCutFromTheRawDescription) {
  Store("r", Variant(Pattern(1500)));
  const std::string cs = db().connect_string();
  // The language stands outside the braces, so it is known even where the connection string cannot
  // be cut out. That is why the failing cases below expect the English prefix.
  const std::string tail = ";DBMS Name=" + db().dbms_name() + ";Language=ENG";
  struct Case {
    const char* label;
    std::string dsn;
    bool opens;  // false: the prefixed invalid-argument failure
  };
  // The outcomes fit one rule: the connection string runs from after the first opening brace, or
  // from the start if none comes, up to the first closing brace. Without a closing brace, or with
  // it before the opening one, the length would be negative, which gives the invalid-argument
  // message.
  const Case cases[] = {
      {"braced, pairs before and after", "DBMS Version=1;ConnectString={" + cs + "}" + tail, true},
      {"no brace before the first closing one", cs + "}" + tail, true},
      {"a closing brace inside the connection string", "ConnectString={" + cs + "}junk}" + tail,
       true},
      {"no closing brace", "ConnectString=" + cs + tail, false},
      {"closing brace before the opening one", "Extra=a}" + tail + ";ConnectString={" + cs + "}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new process for each case, so the prefix's language can only come from this case's own
    // description.
    CProcess process;
    ReadOutcome out = Read(process, "r", c.dsn);
    if (c.opens) {
      EXPECT_EQ(out.result, "");
      EXPECT_EQ(out.size, 1500);
    } else {
      EXPECT_EQ(out.result, std::string(kReadPrefixEng) + kInvalidArgument);
    }
    // With the page in place, a refused write-back can only be due to the description.
    install_.PlacePage("rpt1.asp");
    EXPECT_EQ(process.EISUpdImgAndPath(c.dsn, "r", "rpt1.DOC").empty(), c.opens);
    // A successful write-back has set FChecked and cleared the document, so the row is restored
    // for the next case to read.
    db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 0, FBinaryImg = ?", {Variant(Pattern(1500))});
  }
}

// Braces with nothing between them are a valid cut of length zero, so the call gets as far as
// connecting instead of giving the invalid-argument message. No row is needed, as nothing is read.
TEST_P(ReportStore, EmptyBracesOpenWithAnEmptyConnectionString) {
  CProcess process;
  ReadOutcome out = Read(process, "r", "ConnectString={};Language=ENG");
  // The driver manager's own diagnostic: no data source named by the empty string.
  EXPECT_TRUE(StartsWith(out.result, std::string(kReadPrefixEng) + "[IM002]")) << out.result;
}

TEST_P(ReportStore, SeveralRowsOfOneName) {
  // The two rows differ in size, seed and type, so the result shows which of them was read.
  Store("twin", Variant(Pattern(700, 1)), "DOC");
  Store("twin", Variant(Pattern(900, 2)), "XLS");
  Store("other", Variant(Pattern(50)));
  Group("twin", 1);
  Group("twin", 1);
  Group("twin", 2);
  ReadOutcome out = Read("twin");
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.type, "DOC");  // the first row
  EXPECT_TRUE(Joined(out.chunks) == Pattern(700, 1));

  install_.PlacePage("rpt20240131174502.asp");
  // The read takes one row, but the write-back marks every row of the name. The name is trimmed
  // here too, and the staged type need not match the first row's.
  EXPECT_EQ(Update(" twin ", "rpt20240131174502.XLS"), "");
  auto docs =
      db().Query("SELECT FName, FPath, FChecked, FBinaryImg FROM t_RPT_EISDOC ORDER BY FName");
  // Sorted by name, "other" is row 0 and the twins are rows 1 and 2. The twins must end up alike,
  // so their order between themselves does not matter.
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0][0], Variant("other"));
  EXPECT_TRUE(docs[0][1].IsNull());
  EXPECT_EQ(docs[0][2], Variant(0));
  for (int i : {1, 2}) {
    EXPECT_EQ(docs[i][1], Variant("Doc/rpt20240131174502.asp"));
    EXPECT_EQ(docs[i][2], Variant(1));
    EXPECT_TRUE(docs[i][3].IsNull());
  }
  auto groups = db().Query("SELECT FRptStyle, FAspPage FROM t_Zq_RptGroup ORDER BY FRptStyle");
  // Sorted by style, the two rows of style 1 come first and the row of style 2 last.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0][1], Variant("Doc/rpt20240131174502.asp"));
  EXPECT_EQ(groups[1][1], Variant("Doc/rpt20240131174502.asp"));
  EXPECT_TRUE(groups[2][1].IsNull());  // style 2 is not a page row

  EXPECT_EQ(Read("twin").result, "Finished");
}

TEST_P(ReportStore, WriteBackWithoutAGroupRow) {
  Store("lonely", Variant(Pattern(10)));
  install_.PlacePage("rpt20240131174502.asp");
  // The update of the group table then touches no row, which is not a failure, and it does not add
  // one either.
  EXPECT_EQ(Update("lonely", "rpt20240131174502.DOC"), "");
  EXPECT_EQ(db().QueryValue("SELECT FPath FROM t_RPT_EISDOC"),
            Variant("Doc/rpt20240131174502.asp"));
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_Zq_RptGroup"), Variant(0));
}

TEST_P(ReportStore, ShortStagedNameChangesNothing) {
  Store("r", Variant(Pattern(10)));
  Group("r", 1);
  // Cutting the four-character type from "abc" would leave a length of -1, hence the invalid
  // argument. An empty name has a message of its own.
  EXPECT_EQ(Update("r", "abc", "ENG"), std::string(kUpdatePrefixEng) + kInvalidArgument);
  EXPECT_EQ(Update("r", "", "CHS"), std::string(kUpdatePrefix) + "The staged file name is empty");
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC"), Variant(0));
  EXPECT_TRUE(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup").IsNull());
  // Four characters are enough: the page name is then empty.
  install_.PlacePage(".asp");
  // 4 - 4 = 0 characters remain before ".asp" is added, so the page is ".asp".
  EXPECT_EQ(Update("r", ".DOC"), "");
  EXPECT_EQ(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup"), Variant("Doc/.asp"));
}

// The public write-back records only a page that the staging step could have named and
// that is in the page folder: the report's document is cleared for it, and a page that
// nobody can open would lose the document. Anything else is refused with a description,
// and nothing changes.
TEST_P(ReportStore, WriteBackOfANameThatNamesNoPageChangesNothing) {
  const Bytes document = Pattern(3000);
  Store("r", Variant(document));
  Group("r", 1);
  const std::string huge = std::string(10 * 1024 * 1024, 'x') + ".DOC";
  struct Case {
    const char* what;
    std::string staged;
    std::string says;  // part of the description
  };
  // The 252-character name is one over the limit as a page: 252 + 4 for ".asp" = 256, and 255 is
  // the most allowed. The name with the NUL is built with its length, 9, because a plain C string
  // would end at the NUL.
  const Case refused[] = {
      {"climbing out with backslashes", "..\\..\\..\\..\\etc\\passwd.DOC", "path separator"},
      {"climbing out with slashes", "../../../../etc/passwd.DOC", "path separator"},
      {"a folder in the name", "a/rpt20240131174502.DOC", "path separator"},
      {"two dots", "rpt..DOC", "\"..\""},
      {"a NUL character", std::string("rpt\0x.DOC", 9), "NUL"},
      {"a page name longer than a file name may be", std::string(252, 'x') + ".DOC", "255"},
      {"ten megabytes", huge, "255"},
      {"a page that is not there", "rpt20240131174502_0123456789abcdef.DOC", "no page"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string result = Update("r", c.staged, "ENG");
    // Only the first 200 characters are printed on failure, so a message repeating the huge name
    // would not flood the log.
    EXPECT_EQ(result.rfind(kUpdatePrefixEng, 0), 0u) << result.substr(0, 200);
    EXPECT_NE(result.find(c.says), std::string::npos) << result.substr(0, 200);
    EXPECT_LT(result.size(), 1000u);  // the name is not repeated at any length
    // The row is not restored between the refused cases: each must leave it as it was stored, or
    // the following cases fail too.
    auto rows = db().Query("SELECT FChecked, FPath, FBinaryImg FROM t_RPT_EISDOC");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Variant(0));
    EXPECT_TRUE(rows[0][1].IsNull());
    EXPECT_EQ(rows[0][2], Variant(document));
    EXPECT_TRUE(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup").IsNull());
  }
  // A link in the page folder is no page of its own.
  test::TempDir outside;
  // The link's target really exists, so the refusal is due to the link and not to a missing file.
  test::WriteFile(outside / "elsewhere.asp", "<html></html>");
  // No page has been placed yet in this test, so the folder is made before the link goes into it.
  std::filesystem::create_directories(install_.page_dir());
  std::filesystem::create_symlink(outside / "elsewhere.asp", install_.page_dir() + "linked.asp");
  EXPECT_EQ(Update("r", "linked.DOC", "ENG").rfind(kUpdatePrefixEng, 0), 0u);
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC"), Variant(0));

  // Every name the staging step makes, and plain names of other shapes, are recorded once
  // their page is there.
  const std::string accepted[] = {"rpt20240131174502_0123456789abcdef.DOC",
                                  "rpt20240131174502_fedcba9876543210.XLS", "季度 report.xls",
                                  std::string(240, 'y') + ".DOC", "rpt1.DOC"};
  for (const std::string& staged : accepted) {
    SCOPED_TRACE(staged);
    // Each accepted name clears the document and sets the state, so both are put back before the
    // next.
    db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 0, FPath = NULL, FBinaryImg = ?",
                 {Variant(document)});
    // The last four characters are cut whatever the type or its case: "rpt1.DOC" has 8, keeps 4
    // and becomes "rpt1.asp". The longest name here gives 240 + 4 = 244 characters, within the
    // limit.
    const std::string page = staged.substr(0, staged.size() - 4) + ".asp";
    install_.PlacePage(page);
    EXPECT_EQ(Update("r", staged, "ENG"), "");
    EXPECT_EQ(db().QueryValue("SELECT FPath FROM t_RPT_EISDOC"), Variant("Doc/" + page));
    EXPECT_TRUE(db().QueryValue("SELECT FBinaryImg FROM t_RPT_EISDOC").IsNull());
  }

  // The command answers the same.
  db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 0, FPath = NULL, FBinaryImg = ?",
               {Variant(document)});
  // The first name is refused for its shape; the second is well formed, but its page was never
  // placed.
  for (const std::string staged :
       {"..\\..\\..\\..\\etc\\passwd.DOC", "rpt20240131174502_0000000000000000.DOC"}) {
    test::CliResult run = test::RunCli({"upd-img-and-path", db().Dsn("ENG"), "r", staged});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // The refusal is the command's answer, so it is on standard output, with exit code 1.
    EXPECT_EQ(run.out.rfind(kUpdatePrefixEng, 0), 0u) << run.out;
  }
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC"), Variant(0));
}

TEST_P(ReportStore, FailedSecondUpdateRollsBackTheFirst) {
  const Bytes document = Pattern(3000);
  Store("r", Variant(document));
  // The report's row can still be updated, but the update of the group table that follows must
  // fail. The page is placed so that the write-back gets that far.
  db().Execute("DROP TABLE t_Zq_RptGroup");
  install_.PlacePage("rpt20240131174502.asp");
  const std::string result = Update("r", "rpt20240131174502.DOC", "ENG");
  // The bracket opens the driver's error state, which shows that a statement failed and not that
  // the name was refused beforehand.
  EXPECT_TRUE(StartsWith(result, std::string(kUpdatePrefixEng) + "[")) << result;
  // The report is still unconverted with its document, so a later conversion redoes it.
  auto rows = db().Query("SELECT FChecked, FPath FROM t_RPT_EISDOC");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Variant(0));
  EXPECT_TRUE(rows[0][1].IsNull());
  ReadOutcome out = Read("r");
  EXPECT_EQ(out.result, "");
  EXPECT_TRUE(Joined(out.chunks) == document);
}

TEST_P(ReportStore, FailedContextKeepsThePreviousLanguage) {
  Store("r", Variant(Pattern(10)));
  CProcess process;
  // A new object has no language yet: the prefix stays Chinese.
  const std::string no_language = "ConnectString={" + db().connect_string() + "}";
  ReadOutcome first = Read(process, "r", no_language);
  EXPECT_TRUE(StartsWith(first.result, kReadPrefix)) << first.result;
  EXPECT_TRUE(first.OutParametersUntouched());
  EXPECT_EQ(process.EISUpdImgAndPath(no_language, "r", "rpt1.DOC").rfind(kUpdatePrefix, 0), 0u);

  // The report is unknown, but the description is complete, so this call still leaves the process
  // with English.
  EXPECT_EQ(Read(process, "unknown", db().Dsn("ENG")).result, kNoReportEng);
  // Fails like the first call, on the same description, but now with the English prefix remembered
  // from the call before.
  ReadOutcome later = Read(process, "r", no_language);
  EXPECT_TRUE(StartsWith(later.result, kReadPrefixEng)) << later.result;
  EXPECT_EQ(process.EISUpdImgAndPath(no_language, "r", "rpt1.DOC").rfind(kUpdatePrefixEng, 0), 0u);
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC"), Variant(0));
}

TEST_P(ReportStore, StoreCommands) {
  test::TempDir dir;
  const Bytes first = Pattern(2500, 7), second = Pattern(1200, 8);
  test::WriteFile(dir / "report.doc", std::string(first.begin(), first.end()));
  test::WriteFile(dir / "again.xls", std::string(second.begin(), second.end()));
  const std::string dsn = db().Dsn("ENG");
  // SetUp has already made the tables, and "store init" must make them itself, so they go first.
  db().Execute("DROP TABLE t_RPT_EISDOC");
  db().Execute("DROP TABLE t_Zq_RptGroup");
  db().Execute("DROP TABLE t_SupportedProc");
  db().Execute("DROP TABLE t_DataTypeInfo");

  EXPECT_EQ(test::RunCli({"store", "init", dsn}).exit_code, 0);
  test::CliResult up = test::RunCli({"store", "upload", dsn, "月报", dir / "report.doc"});
  EXPECT_EQ(up.exit_code, 0) << up.err;
  test::CliResult read = test::RunCli({"binary-read", dsn, "月报", "--out", dir / "out.bin"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  // 2500 bytes are two full chunks and one of 452.
  EXPECT_EQ(read.out, "type=DOC size=2500 chunks=3\n");
  EXPECT_EQ(test::ReadFile(dir / "out.bin"), std::string(first.begin(), first.end()));

  install_.PlacePage("rpt20240131174502.asp");
  test::CliResult update = test::RunCli({"upd-img-and-path", dsn, "月报", "rpt20240131174502.DOC"});
  EXPECT_EQ(update.exit_code, 0) << update.out << update.err;
  EXPECT_EQ(test::RunCli({"binary-read", dsn, "月报"}).out, "Finished\n");
  test::CliResult listed = test::RunCli({"store", "list", dsn});
  // The size is 0 because the write-back cleared the document.
  EXPECT_EQ(listed.out,
            "name\ttype\tsize\tstate\tpage\tcause\treason\n"
            "月报\tDOC\t0\tconverted\tDoc/rpt20240131174502.asp\t\t\n");

  // A second upload replaces the document and makes the report unconverted again; the type
  // comes from --type, and the group row is not repeated.
  EXPECT_EQ(
      test::RunCli({"store", "upload", dsn, "月报", dir / "again.xls", "--type", "XLS"}).exit_code,
      0);
  // The path of the earlier page stays listed after the new upload, although the report is
  // unconverted again.
  EXPECT_EQ(test::RunCli({"store", "list", dsn}).out,
            "name\ttype\tsize\tstate\tpage\tcause\treason\n"
            "月报\tXLS\t1200\tunconverted\tDoc/rpt20240131174502.asp\t\t\n");
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_Zq_RptGroup WHERE FRptStyle = 1"), Variant(1));
  // 1200 bytes are one full chunk and one of 176.
  EXPECT_EQ(test::RunCli({"binary-read", dsn, "月报"}).out, "type=XLS size=1200 chunks=2\n");

  // Messages exit with 1, failed calls with 2.
  test::CliResult unknown = test::RunCli({"binary-read", dsn, "nobody"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, std::string(kNoReportEng) + "\n");
  EXPECT_EQ(test::RunCli({"upd-img-and-path", dsn, "月报", "abc"}).exit_code, 1);
  // The tables exist by now, so a second init is a failed call with a database error, not a
  // message.
  test::CliResult again = test::RunCli({"store", "init", dsn});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err.rfind("velmora: database error [", 0), 0u) << again.err;
  EXPECT_EQ(test::RunCli({"store", "upload", dsn, "x", dir / "missing.doc"}).exit_code, 2);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ReportStore);

// Connections made with a short login time limit, so the hang is seen quickly.
struct ShortLoginFactory : FactoryWrapper {
  // Counts the connections made, so the test can show that a server that never answers is tried
  // once per call.
  int connections = 0;
  std::shared_ptr<odbc::Connection> CreateConnection() override {
    ++connections;
    auto connection = FactoryWrapper::CreateConnection();
    // Set on the connection before the service gets it, so the limit already applies when the
    // service opens it.
    connection->SetConnectionTimeout(2);
    return connection;
  }
};

// Stands outside the ReportStore fixture because it needs only a server that stays silent, not a
// database, so it runs once and makes its own installation.
TEST(ReportStoreServer, NeverAnsweringServerGivesAMessage) {
  TestInstallation installation;
  test::SilentServer server;
  ShortLoginFactory factory;
  // Declared after the factory it installs, so it is destroyed first and the factory outlives its
  // use.
  test::ScopedFactory scoped(&factory);
  const std::string dsn = "ConnectString={" + server.connect_string() + "};Language=CHS";
  CProcess process;
  const auto start = std::chrono::steady_clock::now();
  ReadOutcome out;
  out.result = process.EISBinaryRead(dsn, "r", out.type, out.size, out.chunks);
  // 08001 is the ODBC state for a connection that could not be established.
  EXPECT_TRUE(StartsWith(out.result, std::string(kReadPrefix) + "[08001]")) << out.result;
  EXPECT_TRUE(out.OutParametersUntouched());
  // With the page in place, the write-back is not refused for a missing page and goes on to
  // connect.
  installation.PlacePage("rpt1.asp");
  const std::string update = process.EISUpdImgAndPath(dsn, "r", "rpt1.DOC");
  EXPECT_TRUE(StartsWith(update, std::string(kUpdatePrefix) + "[08001]")) << update;
  // One connection for the read and one for the write-back: neither tries again after the time
  // limit.
  EXPECT_EQ(factory.connections, 2);
  // A bound against a hang, not a measure of speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace velmora
