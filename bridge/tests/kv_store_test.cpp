/*
 * Drives the key-value stores through their entry point, run(op, args), and checks both the
 * answers and the files left in a temporary folder. A test builds its KeyValueStores on that
 * folder and usually goes through ok() or error(), which state whether the operation must succeed.
 * Changes stay in memory until a save, so answers and disk are checked separately. To show what
 * the disk alone holds, a test builds a second KeyValueStores on the same folder or parses the
 * file itself.
 */
#include "bridge/kv_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "test_support/fakes.hpp"
#include "test_support/temp_dir_test.hpp"

namespace sorvane {
namespace {

// ok() and error() both go through call(), so an operation the stores do not know fails the test
// in either. They return the answer's value, which the test then compares.
class KeyValueStoreTest : public test_support::TempDirTest {
 protected:
  // Stands still unless a test moves it. The tests of broken files rely on this: they expect this
  // exact time in the name a file is set aside under.
  test_support::FakeClock clock;  // 2025-03-03 11:00 UTC

  // run() gives an empty optional for an operation it does not know. The fallback answer lets the
  // test go on after the reported failure instead of reading an empty optional; ASSERT_TRUE cannot
  // be used here because the function returns a value.
  Answer call(KeyValueStores& stores, std::string_view op, Json args) {
    auto answer = stores.run(op, args);
    EXPECT_TRUE(answer.has_value()) << op;
    return answer.value_or(Answer{false, "not a store operation"});
  }
  // Returns the value even when the operation failed, so the caller's comparison fails too and
  // prints the error it got.
  Json ok(KeyValueStores& stores, std::string_view op, Json args) {
    Answer answer = call(stores, op, std::move(args));
    EXPECT_TRUE(answer.ok) << op << ": " << answer.value.dump();
    return answer.value;
  }
  // Refusals are expected as plain strings. Any other value is returned as its JSON text, because
  // get<std::string>() would throw on it and hide what was answered.
  std::string error(KeyValueStores& stores, std::string_view op, Json args) {
    Answer answer = call(stores, op, std::move(args));
    EXPECT_FALSE(answer.ok) << op;
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
};

const Json kSettings = {{"path", "settings.json"}};

// Takes args by value, so the shared kSettings is never changed. with(kSettings, {{"key", "a"}})
// gives path and key together; a key present in both takes the value from extra.
Json with(Json args, Json extra) {
  args.update(extra);
  return args;
}

// Entries are listed in the order they were set: "pomodoro" comes before "empty", where sorting by
// name would turn them round. A key holding null counts as present for has, keys and length.
TEST_F(KeyValueStoreTest, SetValuesAreReadBackAndListed) {
  KeyValueStores stores(dir, clock);
  EXPECT_EQ(ok(stores, "load", kSettings), nullptr);
  EXPECT_EQ(ok(stores, "set", with(kSettings, {{"key", "pomodoro"}, {"value", {{"focusMinutes", 50}}}})), nullptr);
  EXPECT_EQ(ok(stores, "set", with(kSettings, {{"key", "empty"}, {"value", nullptr}})), nullptr);
  EXPECT_EQ(ok(stores, "get", with(kSettings, {{"key", "pomodoro"}})), Json({{"focusMinutes", 50}}));
  EXPECT_EQ(ok(stores, "has", with(kSettings, {{"key", "empty"}})), true);
  EXPECT_EQ(ok(stores, "has", with(kSettings, {{"key", "nope"}})), false);
  EXPECT_EQ(ok(stores, "keys", kSettings), Json::array({"pomodoro", "empty"}));
  EXPECT_EQ(ok(stores, "values", kSettings), Json::array({{{"focusMinutes", 50}}, nullptr}));
  EXPECT_EQ(ok(stores, "entries", kSettings), Json::parse(R"([["pomodoro",{"focusMinutes":50}],["empty",null]])"));
  EXPECT_EQ(ok(stores, "length", kSettings), 2);
}

// The answer is a success, and the same null a stored null would give; only has tells the two
// apart. No load comes first, so get must open the store itself.
TEST_F(KeyValueStoreTest, AMissingKeyReadsAsNull) {
  KeyValueStores stores(dir, clock);
  EXPECT_EQ(ok(stores, "get", with(kSettings, {{"key", "pomodoro"}})), nullptr);
}

TEST_F(KeyValueStoreTest, NothingReachesDiskUntilSave) {
  KeyValueStores stores(dir, clock);
  ok(stores, "set", with(kSettings, {{"key", "a"}, {"value", 1}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_EQ(ok(stores, "save", kSettings), nullptr);
  EXPECT_EQ(Json::parse(read("settings.json")), Json({{"a", 1}}));

  // Shares no memory with the first object, which is still alive, so the 1 can only come from the
  // saved file.
  KeyValueStores next_run(dir, clock);
  EXPECT_EQ(ok(next_run, "get", with(kSettings, {{"key", "a"}})), 1);
}

// The byte 0xFF never occurs in UTF-8, and a strict JSON dump throws on it. The save must succeed
// all the same, with U+FFFD (bytes EF BF BD) in its place.
TEST_F(KeyValueStoreTest, SavingTextThatIsNotUtf8WritesAReplacementCharacter) {
  KeyValueStores stores(dir, clock);
  ok(stores, "set", with(kSettings, {{"key", "k"}, {"value", "a\xff"}}));
  EXPECT_EQ(ok(stores, "save", kSettings), nullptr);
  EXPECT_EQ(Json::parse(read("settings.json")), Json({{"k", "a\xEF\xBF\xBD"}}));
}

// Delete answers whether the key was there, hence true and then false for the same key. The file
// on disk keeps both entries throughout, since nothing here saves.
TEST_F(KeyValueStoreTest, DeleteClearResetAndReload) {
  write("settings.json", R"({"a": 1, "b": 2})");
  KeyValueStores stores(dir, clock);
  EXPECT_EQ(ok(stores, "delete", with(kSettings, {{"key", "a"}})), true);
  EXPECT_EQ(ok(stores, "delete", with(kSettings, {{"key", "a"}})), false);
  EXPECT_EQ(ok(stores, "keys", kSettings), Json::array({"b"}));
  // reload drops unsaved changes
  EXPECT_EQ(ok(stores, "reload", kSettings), nullptr);
  EXPECT_EQ(ok(stores, "length", kSettings), 2);
  // Both operations must leave the store empty. Setting "c" first ensures the second round also
  // has something to remove.
  for (const char* op : {"clear", "reset"}) {
    ok(stores, "set", with(kSettings, {{"key", "c"}, {"value", 3}}));
    EXPECT_EQ(ok(stores, op, kSettings), nullptr) << op;
    EXPECT_EQ(ok(stores, "length", kSettings), 0) << op;
  }
  EXPECT_EQ(Json::parse(read("settings.json")), Json({{"a", 1}, {"b", 2}}));
}

TEST_F(KeyValueStoreTest, GetStoreTellsWhetherAStoreIsOpen) {
  KeyValueStores stores(dir, clock);
  // Asking does not open the store: the answer is null until load has run, then the store's path.
  EXPECT_EQ(ok(stores, "get_store", kSettings), nullptr);
  ok(stores, "load", kSettings);
  EXPECT_EQ(ok(stores, "get_store", kSettings), "settings.json");
}

// The same key holds 1 in one store and 2 in the other. Saving two.json must not write the unsaved
// one.json along with it.
TEST_F(KeyValueStoreTest, StoresAreSeparateFiles) {
  KeyValueStores stores(dir, clock);
  ok(stores, "set", {{"path", "one.json"}, {"key", "k"}, {"value", 1}});
  ok(stores, "set", {{"path", "two.json"}, {"key", "k"}, {"value", 2}});
  ok(stores, "save", {{"path", "two.json"}});
  EXPECT_EQ(ok(stores, "get", {{"path", "one.json"}, {"key", "k"}}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "one.json"));
  EXPECT_EQ(Json::parse(read("two.json")), Json({{"k", 2}}));
}

TEST_F(KeyValueStoreTest, RefusesPathsThatAreNotPlainFileNames) {
  KeyValueStores stores(dir, clock);
  for (const char* path : {"../settings.json", "a/b.json", "/etc/passwd", "..", ".", "", "a\\b.json"}) {
    std::string text = error(stores, "set", {{"path", path}, {"key", "k"}, {"value", 1}});
    // rfind with position 0 matches only at the start, so this compares the prefix and leaves the
    // reason open.
    EXPECT_EQ(text.rfind("invalid args `path` for command `plugin:store|set`: ", 0), 0u) << text;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

// Key and value are passed to each operation, though only set needs them, so that the path is the
// one thing left to refuse. The file must keep its exact text.
TEST_F(KeyValueStoreTest, TheBlockersOwnFileIsNotAStore) {
  write("blocker.json", R"({"groups": []})");
  KeyValueStores stores(dir, clock);
  for (const char* op : {"load", "set", "save", "clear"}) {
    std::string text = error(stores, op, {{"path", "blocker.json"}, {"key", "k"}, {"value", 1}});
    EXPECT_EQ(text, std::string("invalid args `path` for command `plugin:store|") + op +
                        "`: blocker.json is the blocker's own file, not a store");
  }
  EXPECT_EQ(read("blocker.json"), R"({"groups": []})");
}

TEST_F(KeyValueStoreTest, RefusesNamesOfTheProgramsOwnFiles) {
  write(".instance.lock", "held");
  write("BLOCKER.JSON", "kept");
  KeyValueStores stores(dir, clock);
  // 124 letters and the 5 of ".json" make 129, one more than allowed; the 123 letters used further
  // down make exactly 128 and are accepted.
  const std::string too_long = std::string(124, 'a') + ".json";  // 129 bytes
  // Each name breaks the rule in its own way: a first character that is no letter or digit, an
  // ending other than ".json" (a trailing space or newline is enough), a letter outside ASCII, or
  // the length.
  for (const std::string& path :
       {std::string(".instance.lock"), std::string(".settings.json.tmp-AbC123"),
        std::string("settings.json.corrupt-2025-03-03T11-00-00Z"), std::string("settings.json "),
        std::string("settings.json\n"), std::string("webkit"), std::string(" settings.json"), std::string("-x.json"),
        std::string(".json"), std::string("s\u00e9.json"), too_long}) {
    for (const char* op : {"load", "set", "save"}) {
      std::string text = error(stores, op, {{"path", path}, {"key", "k"}, {"value", 1}});
      EXPECT_EQ(text, std::string("invalid args `path` for command `plugin:store|") + op +
                          "`: a store name is at most 128 letters, digits, '-', '_' or '.', begins with a letter or "
                          "digit and ends in \".json\"")
          << path;
    }
  }
  // These names have a valid form, yet are refused because the comparison with blocker.json
  // ignores case. The message repeats the spelling that was given.
  for (const char* path : {"Blocker.json", "BLOCKER.JSON"}) {
    EXPECT_EQ(error(stores, "save", {{"path", path}}),
              std::string("invalid args `path` for command `plugin:store|save`: ") + path +
                  " is the blocker's own file, not a store");
  }
  EXPECT_EQ(read(".instance.lock"), "held");
  EXPECT_EQ(read("BLOCKER.JSON"), "kept");
  // Just the two files written above: no refused call left anything behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  const std::string longest = std::string(123, 'a') + ".json";
  EXPECT_EQ(ok(stores, "save", {{"path", longest}}), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / longest));
}

TEST_F(KeyValueStoreTest, BoundsKeysValuesAndTheWholeStore) {
  KeyValueStores stores(dir, clock);
  // Ends as the number 1 inside 65 arrays, one level too many. deep[0] takes off the outermost and
  // is the 64-level value accepted at the end.
  Json deep = 1;
  for (int i = 0; i < 65; ++i) deep = Json::array({deep});
  EXPECT_EQ(
      error(stores, "set", with(kSettings, {{"key", "k"}, {"value", deep}})),
      "invalid args `value` for command `plugin:store|set`: a store value nests at most 64 arrays or objects deep");
  EXPECT_EQ(error(stores, "set", with(kSettings, {{"key", std::string(1025, 'k')}, {"value", 1}})),
            "invalid args `key` for command `plugin:store|set`: a store key is at most 1024 bytes long");
  // 3 MiB of text fits. Another 1 MiB brings the text alone to 4 MiB exactly, so the keys, quotes
  // and braces push the store over its limit.
  ok(stores, "set", with(kSettings, {{"key", "big"}, {"value", std::string(3u << 20, 'x')}}));
  EXPECT_EQ(error(stores, "set", with(kSettings, {{"key", "more"}, {"value", std::string(1u << 20, 'x')}})),
            "invalid args `value` for command `plugin:store|set`: a store holds at most 4 MiB of JSON");
  // The refused set must leave the store as it was, holding only "big".
  EXPECT_EQ(ok(stores, "length", kSettings), 1);
  ok(stores, "set", with(kSettings, {{"key", "deep"}, {"value", deep[0]}}));  // 64 levels are fine
}

// Opening a pipe for reading normally blocks until something opens it for writing, and nothing
// does here. SIGALRM would end the whole test program, so the alarm is cancelled straight after
// the call, before it can hit a later test.
TEST_F(KeyValueStoreTest, AFifoInPlaceOfAStoreIsSetAsideWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
  KeyValueStores stores(dir, clock);
  ::alarm(10);  // a blocking open would wait for a writer for ever: fail instead
  EXPECT_EQ(ok(stores, "length", kSettings), 0);
  ::alarm(0);
  EXPECT_EQ(files_starting_with("settings.json.corrupt-").size(), 1u);
}

// Arguments are asked for in the order path, key, value, and the first one at fault is named. A
// null path is an ill-typed argument, not a missing one; a missing value is an error although a
// null value can be stored.
TEST_F(KeyValueStoreTest, ReportsMissingOrIllTypedArguments) {
  KeyValueStores stores(dir, clock);
  EXPECT_EQ(error(stores, "get", Json::object()),
            "invalid args `path` for command `plugin:store|get`: command plugin:store|get missing required key path");
  EXPECT_EQ(error(stores, "get", kSettings),
            "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key");
  EXPECT_EQ(error(stores, "set", with(kSettings, {{"key", "k"}})),
            "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key value");
  EXPECT_EQ(error(stores, "has", with(kSettings, {{"key", 5}})),
            "invalid args `key` for command `plugin:store|has`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error(stores, "load", {{"path", nullptr}}),
            "invalid args `path` for command `plugin:store|load`: invalid type: null, expected a string");
}

TEST_F(KeyValueStoreTest, UnknownOperationsAreNotHandled) {
  KeyValueStores stores(dir, clock);
  // Calls run() directly, because call() would report the empty optional as a failure. Names must
  // match exactly, including case.
  for (const char* op : {"", "Get", "save_all", "remove"}) EXPECT_EQ(stores.run(op, kSettings), std::nullopt) << op;
}

// Valid JSON that is not an object counts as broken too. The last text is an object followed by a
// NUL byte and more: a reader stopping at the NUL would see a good empty store, and a later save
// would lose the rest.
TEST_F(KeyValueStoreTest, AnUnparsableFileIsSetAsideNeverOverwritten) {
  for (const std::string& broken :
       std::vector<std::string>{"{not json", "[1, 2]", "42", std::string("{}") + '\0' + R"({"kept": 1})"}) {
    write("settings.json", broken);
    KeyValueStores stores(dir, clock);
    EXPECT_EQ(ok(stores, "length", kSettings), 0) << broken;
    auto aside = files_starting_with("settings.json.corrupt-");
    ASSERT_EQ(aside, std::vector<std::string>{"settings.json.corrupt-2025-03-03T11-00-00Z"}) << broken;
    EXPECT_EQ(read(aside[0]), broken);
    ok(stores, "set", with(kSettings, {{"key", "a"}, {"value", true}}));
    EXPECT_EQ(ok(stores, "save", kSettings), nullptr);
    EXPECT_EQ(Json::parse(read("settings.json")), Json({{"a", true}}));
    // The clock stands still, so the next round sets its file aside under this same name and
    // expects to find it alone.
    std::filesystem::remove(dir / aside[0]);
  }
}

// A folder stands where the file should be. It must be moved aside whole, with its contents, so
// that the save can create a real file under the name.
TEST_F(KeyValueStoreTest, AStorePathThatCannotBeReadAsAFileIsSetAside) {
  std::filesystem::create_directory(dir / "settings.json");
  write("settings.json/inside", "kept");
  KeyValueStores stores(dir, clock);
  ok(stores, "set", with(kSettings, {{"key", "a"}, {"value", 1}}));
  EXPECT_EQ(ok(stores, "save", kSettings), nullptr);
  auto aside = files_starting_with("settings.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0] + "/inside"), "kept");
  EXPECT_EQ(Json::parse(read("settings.json")), Json({{"a", 1}}));
}

TEST_F(KeyValueStoreTest, ASaveThatFailsIsReportedKeptAndWrittenOnceMoreAtTheEnd) {
  {
    // The folder "gone" does not exist yet, which makes the save fail. The block around it ends
    // the object's life before the disk is checked, since the last attempt to write happens on
    // destruction.
    KeyValueStores stores(dir / "gone", clock);
    ok(stores, "set", with(kSettings, {{"key", "a"}, {"value", 1}}));
    std::string text = error(stores, "save", kSettings);
    EXPECT_EQ(text.rfind("cannot save store `settings.json`: ", 0), 0u) << text;
    EXPECT_EQ(ok(stores, "get", with(kSettings, {{"key", "a"}})), 1);
    ok(stores, "set", with({{"path", "other.json"}}, {{"key", "b"}, {"value", 2}}));  // never asked to be saved
    std::filesystem::create_directory(dir / "gone");  // the disk is back before the program ends
  }
  EXPECT_EQ(Json::parse(read("gone/settings.json")), Json({{"a", 1}}));
  // Only a store whose save was asked for and failed is written at the end; changes that were
  // merely set are dropped.
  EXPECT_FALSE(std::filesystem::exists(dir / "gone" / "other.json"));
}

}  // namespace
}  // namespace sorvane
