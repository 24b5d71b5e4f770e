/*
 * Tests remove_folder_tree against real directories under /tmp. Each test starts from a fresh
 * mkdtemp root, a default ExtractState in g_state and a cleared test UI, so the keep flag and the
 * recorded messages begin empty. One test checks that a tree holding symbolic links is removed
 * while the files the links point to survive. The other checks that the keep flag and a drive-root
 * path both make it refuse and return false.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include "sfxheadw/bxstate.h"
#include "sfxheadw/cleanup.h"
#include "tests/unit/test_ui.h"

namespace {

// lstat reports the link itself, so a link inside the tree counts as present even when its target
// is elsewhere.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

class Cleanup : public ::testing::Test {
protected:
    std::string root_;
    void SetUp() override {
        char pattern[] = "/tmp/bxcleanXXXXXX";
        root_ = mkdtemp(pattern);
        g_state = ExtractState();
        reset_test_ui();
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
    CBxString wide(const std::string& s) { return CBxString(s.c_str(), BXCP_UTF8); }
};

}  // namespace

TEST_F(Cleanup, RemovesTheTreeButNeverFollowsALinkOutOfIt) {
    std::string outside = root_ + "/outside", tree = root_ + "/BXSE0.TMP";
    mkdir(outside.c_str(), 0755);
    touch(outside + "/precious.txt");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    touch(tree + "/sub/a.txt");
    touch(tree + "/b.txt");
    // One link leads to a directory outside the tree and one to a file there; deleting through
    // either would remove precious.txt.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious.txt").c_str(), (tree + "/filelink").c_str()), 0);

    EXPECT_TRUE(remove_folder_tree(wide(tree)));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/precious.txt"));
}

TEST_F(Cleanup, KeepFlagAndShortPaths) {
    std::string tree = root_ + "/keep";
    mkdir(tree.c_str(), 0755);
    touch(tree + "/f");
    g_state.keep_temporary = true;
    // With keep_temporary set, the call returns false and the tree's files are left in place.
    EXPECT_FALSE(remove_folder_tree(wide(tree)));
    EXPECT_TRUE(exists(tree + "/f"));
    g_state.keep_temporary = false;
    // A bare drive root is refused, and exactly one message is shown for it.
    EXPECT_FALSE(remove_folder_tree(CBxString(u"C:\\")));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(utf8_of(g_messages[0].text), "Error changing to \"Unzip To\" folder");
}
