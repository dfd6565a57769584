// Tests of the daemon's generic list against a plain vector doing the same steps.
#include <gtest/gtest.h>

#include <vector>

#include "list.h"

namespace {

// Runs each row's additions and deletions on the daemon's list and on a vector of the same
// pointers, and compares the two after every step. Elements are addresses into a local array, so
// equality is by pointer. The list is held through a pointer that is null while it is empty.
struct step {
    char op;  // 'a' add, 'd' delete at index
    int arg;
};

struct list_row {
    const char *name;
    std::vector<step> steps;
};

const list_row list_rows[] = {
    {"appends keep order", {{'a', 1}, {'a', 2}, {'a', 3}}},
    {"delete the first", {{'a', 1}, {'a', 2}, {'a', 3}, {'d', 0}}},
    {"delete the middle", {{'a', 1}, {'a', 2}, {'a', 3}, {'d', 1}}},
    {"delete the last, then append", {{'a', 1}, {'a', 2}, {'d', 1}, {'a', 4}}},
    {"delete everything, then append", {{'a', 1}, {'d', 0}, {'a', 2}, {'a', 3}, {'d', 1}, {'d', 0}, {'a', 5}}},
    {"delete past the end changes nothing", {{'a', 1}, {'d', 1}, {'d', 7}, {'d', -1}}},
    {"delete from an empty list", {{'d', 0}}},
};

TEST(WharfdList, MatchesAVector)
{
    int values[16];
    for (int i = 0; i < 16; i++)
        values[i] = i;
    for (const list_row &row : list_rows) {
        wharfd_list *list = nullptr;
        std::vector<void *> model;
        for (const step &s : row.steps) {
            if (s.op == 'a') {
                ASSERT_EQ(wharfd_list_add(&list, &values[s.arg]), 0);
                model.push_back(&values[s.arg]);
            } else {
                wharfd_list_del(&list, s.arg);
                // The model ignores an index outside 0 to size - 1, which is what the list is
                // expected to do with 1, 7 and -1.
                if (s.arg >= 0 && static_cast<size_t>(s.arg) < model.size())
                    model.erase(model.begin() + s.arg);
            }
            ASSERT_EQ(wharfd_list_count(list), static_cast<int>(model.size())) << row.name;
            for (size_t i = 0; i < model.size(); i++)
                EXPECT_EQ(wharfd_list_get(list, static_cast<int>(i)), model[i]) << row.name << " at " << i;
            // The index just past the end and a negative one both give null.
            EXPECT_EQ(wharfd_list_get(list, static_cast<int>(model.size())), nullptr) << row.name;
            EXPECT_EQ(wharfd_list_get(list, -1), nullptr) << row.name;
        }
        EXPECT_EQ(list == nullptr, model.empty()) << row.name;
        // This ends only because deleting the last element sets the pointer back to null.
        while (list)
            wharfd_list_del(&list, 0);
    }
}

}  // namespace
