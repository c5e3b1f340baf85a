#include "framework/serialization/JsonValue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/serialization/Json.hpp"

namespace {

using namespace Velmor::Framework::Serialization::Json;

constexpr size_t kDeep = 1'000'000;

std::vector<std::string> Keys(const JObject& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object) keys.push_back(key);
    return keys;
}

// Each level wraps the previous one; moving keeps construction linear.
JToken NestedArrays(size_t depth) {
    // The innermost array is itself a level, hence the loop from 1: a depth of 3 gives [[[]]], and
    // a depth of 0 still gives one array.
    JToken value = JArray();
    for (size_t level = 1; level < depth; ++level) {
        JArray outer;
        outer.Add(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Same scheme as NestedArrays, with one member per level: a depth of 3 gives {"k":{"k":{}}}.
JToken NestedObjects(size_t depth) {
    JToken value = JObject();
    for (size_t level = 1; level < depth; ++level) {
        JObject outer;
        outer.SetValue("k", std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Arrays and objects alternating, each level also holding a scalar.
JToken NestedMixed(size_t depth) {
    JToken value = JArray{1};
    for (size_t level = 1; level < depth; ++level) {
        // Odd levels wrap in an object and even ones in an array, so a depth of 3 gives
        // [true,{"s":"x","v":[1]}]. The scalar comes first at each level, so a walk must get past
        // it to reach the nested value.
        if (level % 2 == 1) {
            JObject outer;
            outer.SetValue("s", "x");
            outer.SetValue("v", std::move(value));
            value = std::move(outer);
        } else {
            JArray outer;
            outer.Add(true);
            outer.Add(std::move(value));
            value = std::move(outer);
        }
    }
    return value;
}

TEST(JTokenTest, AlternativesKeepTheirIndexOrder) {
    struct Case {
        const char* name;
        JToken value;
        size_t index;
    };
    const Case cases[] = {
        {"default", JToken(), 0},
        {"null", nullptr, 1},
        {"bool", true, 2},
        {"int", 5, 3},
        {"long long", -5LL, 3},
        {"double", 2.5, 4},
        {"string literal", "text", 5},
        {"string", std::string("text"), 5},
        {"array", JArray(), 6},
        {"object", JObject(), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.index(), c.index) << c.name;
}

// Upper case sorts first because B is byte 0x42 and a is 0x61; insertion order is lost.
TEST(JObjectTest, MembersIterateInByteOrderOfKeys) {
    JObject object;
    object.SetValue("b", 1);
    object.SetValue("a", 2);
    object.SetValue("B", 3);
    EXPECT_EQ(Keys(object), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(JObjectTest, SetValueWithNoValueRemovesTheKey) {
    JObject object;
    object.SetValue("k", 1);
    object.SetValue("k", JToken());
    EXPECT_TRUE(object.GetMap().empty());

    object.SetValue("absent", JToken());
    EXPECT_TRUE(object.GetMap().empty());
}

TEST(JObjectTest, SetValueReplacesAnExistingValue) {
    JObject object;
    object.SetValue("k", 1);
    object.SetValue("k", "two");
    EXPECT_EQ(Json::Encode(object, /*indent=*/false), R"({"k":"two"})");
}

// The key list is read after the lookup to show that asking did not add a member, as operator[] of
// a std::map would.
TEST(JObjectTest, GetValueOfAMissingKeyNeitherFindsNorInserts) {
    JObject object{{"a", 1}};
    EXPECT_EQ(object.GetValue("missing").index(), 0u);
    EXPECT_EQ(Keys(object), std::vector<std::string>{"a"});
    EXPECT_EQ(std::get<long long>(object.GetValue("a")), 1);
}

TEST(JObjectTest, RemoveDropsOnlyThatMember) {
    JObject object{{"a", 1}, {"b", 2}};
    object.Remove("a");
    object.Remove("missing");
    EXPECT_EQ(Keys(object), std::vector<std::string>{"b"});
}

// The caller's variable must keep its content when the lookup fails, hence the telling start
// values 7.5 and "unchanged". A stored integer does not widen to double, nor is the word "true"
// read as a bool.
TEST(JObjectTest, TryGetValueAsTypeNeverConverts) {
    const JObject object{{"word", "true"}, {"flag", true}, {"int", 1}, {"text", "x"}};

    bool flag = false;
    EXPECT_FALSE(object.TryGetValueAsType("word", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(object.TryGetValueAsType("flag", flag));
    EXPECT_TRUE(flag);

    double number = 7.5;
    EXPECT_FALSE(object.TryGetValueAsType("int", number));
    EXPECT_EQ(number, 7.5);

    std::string text = "unchanged";
    EXPECT_FALSE(object.TryGetValueAsType("missing", text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(object.TryGetValueAsType("text", text));
    EXPECT_EQ(text, "x");
}

// The list keeps "empty" as a key with no value, whereas SetValue with the same token would remove
// it.
TEST(JObjectTest, ListConstructorKeepsTheLaterDuplicateAndStoresNoValue) {
    const JObject object{{"k", 1}, {"k", 2}, {"empty", JToken()}};
    EXPECT_EQ(std::get<long long>(object.GetValue("k")), 2);
    EXPECT_EQ(Keys(object), (std::vector<std::string>{"empty", "k"}));
}

// An object keeps no map until it first holds a member; fresh, copied-from-empty and
// moved-from objects must all read as empty and take members as any other.
TEST(JObjectTest, ObjectsThatNeverHeldAMemberActAsEmptyOnes) {
    JObject moved{{"a", 1}};
    const JObject taker(std::move(moved));
    const JObject fresh;
    const JObject copied(fresh);
    // The element type is spelled out because the pointers differ in constness, so a bare braced
    // list would have no single type to deduce. Reading moved after the move is intended: being
    // empty then is part of what is tested.
    for (const JObject* object : std::vector<const JObject*>{&fresh, &copied, &moved}) {
        EXPECT_TRUE(object->GetMap().empty());
        EXPECT_EQ(object->begin(), object->end());
        EXPECT_EQ(object->GetValue("a").index(), 0u);
        bool out = false;
        EXPECT_FALSE(object->TryGetValueAsType("a", out));
        EXPECT_EQ(Json::Encode(*object, /*indent=*/false), "{}");
    }
    // Remove has to cope with the lack of a map, and SetValue has to create one, without
    // disturbing the object that took the old members.
    moved.Remove("a");
    moved.SetValue("b", 2);
    EXPECT_EQ(Json::Encode(moved, /*indent=*/false), R"({"b":2})");
    EXPECT_EQ(Json::Encode(taker, /*indent=*/false), R"({"a":1})");
    JObject direct;
    // Writing through GetMap bypasses SetValue, so the member with no value stays and is encoded
    // as a key with nothing after its colon.
    direct.GetMap()["c"] = JToken();
    EXPECT_EQ(Json::Encode(direct, /*indent=*/false), R"({"c":})");
}

// GetAt answers index 0 both for a stored element with no value and for a position past the end;
// Count tells the two apart.
TEST(JArrayTest, AddIgnoresNoValueButTheListConstructorKeepsIt) {
    JArray array;
    array.Add(1);
    array.Add(JToken());
    EXPECT_EQ(array.Count(), 1u);

    const JArray listed{1, JToken(), 2};
    EXPECT_EQ(listed.Count(), 3u);
    EXPECT_EQ(listed.GetAt(1).index(), 0u);
}

TEST(JArrayTest, IndexesOutOfRangeChangeNothing) {
    JArray array{"a", "b"};
    EXPECT_EQ(array.GetAt(array.Count()).index(), 0u);
    array.SetAt(array.Count(), 5);
    array.RemoveAt(array.Count());
    // The index is valid here, but a token with no value is ignored and "a" stays: SetAt does not
    // remove, unlike SetValue of an object.
    array.SetAt(0, JToken());
    EXPECT_EQ(Json::Encode(array, /*indent=*/false), R"(["a","b"])");
}

TEST(JArrayTest, SetAtRemoveAtAndClear) {
    JArray array{1, 2, 3};
    array.SetAt(1, "two");
    EXPECT_EQ(Json::Encode(array, /*indent=*/false), R"([1,"two",3])");
    array.RemoveAt(0);
    EXPECT_EQ(Json::Encode(array, /*indent=*/false), R"(["two",3])");
    array.Clear();
    EXPECT_EQ(array.Count(), 0u);
}

TEST(JsonValueTest, CopiesAreDeepAndIndependent) {
    JObject original{{"list", JArray{1, 2}}, {"inner", JObject{{"x", "y"}}}};
    JObject copy = original;
    // The edits go through references into the copy's own map; shared children would make them
    // show in the original as well.
    std::get<JArray>(copy.GetMap()["list"]).Add(3);
    std::get<JObject>(copy.GetMap()["inner"]).SetValue("x", "changed");

    EXPECT_EQ(Json::Encode(original, /*indent=*/false), R"({"inner":{"x":"y"},"list":[1,2]})");
    EXPECT_EQ(Json::Encode(copy, /*indent=*/false), R"({"inner":{"x":"changed"},"list":[1,2,3]})");

    JArray assigned{0};
    assigned = std::get<JArray>(original.GetValue("list"));
    EXPECT_EQ(Json::Encode(assigned, /*indent=*/false), "[1,2]");
}

// The source lives inside the container being overwritten, so its contents must be secured before
// the old ones are released; the other order would read freed memory. The last case asks the same
// of copy assignment, where the child is not emptied first.
TEST(JsonValueTest, AssigningAContainerFromItsOwnChild) {
    JArray array{JArray{1, 2}, 3};
    array = std::move(std::get<JArray>(array.GetVector()[0]));
    EXPECT_EQ(Json::Encode(array, /*indent=*/false), "[1,2]");

    JObject object{{"inner", JObject{{"x", 1}}}, {"y", 2}};
    object = std::move(std::get<JObject>(object.GetMap()["inner"]));
    EXPECT_EQ(Json::Encode(object, /*indent=*/false), R"({"x":1})");

    JObject copied{{"inner", JObject{{"x", 1}}}};
    copied = std::get<JObject>(copied.GetMap()["inner"]);
    EXPECT_EQ(Json::Encode(copied, /*indent=*/false), R"({"x":1})");
}

// A million levels would overflow the stack if copying or destruction recursed per level.
TEST(JsonValueTest, DeepTreesCopyAndDestroyWithoutRecursion) {
    struct Case {
        const char* name;
        // A function pointer, not a finished token, so that each deep tree is built only when its
        // turn comes.
        JToken (*build)(size_t);
    };
    const Case cases[] = {
        {"arrays", NestedArrays},
        {"objects", NestedObjects},
        {"mixed", NestedMixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JToken original = c.build(kDeep);
        const std::string expected = Json::Encode(original, /*indent=*/false);
        JToken copy = original;
        // Releases a million levels while the copy must stay whole; the assignment further down
        // covers copying into an existing token as well as constructing one.
        original = JToken();
        EXPECT_EQ(Json::Encode(copy, /*indent=*/false), expected);
        JToken assigned;
        assigned = copy;
        EXPECT_EQ(Json::Encode(assigned, /*indent=*/false), expected);
    }
}

// Shallow enough to write the text out: [1] is wrapped four times, by object, array, object and
// array, so a lost or swapped level shows in the failure message.
TEST(JsonValueTest, DeepCopyKeepsEveryLevel) {
    const JToken original = NestedMixed(5);
    const JToken copy = original;
    EXPECT_EQ(Json::Encode(copy, /*indent=*/false), R"([true,{"s":"x","v":[true,{"s":"x","v":[1]}]}])");
}

}  // namespace
