// The paths the start-up cache hands on: absolute as the system reads them,
// "." and ".." taken away by text where it reads them so, and the root of
// each kind of absolute path.
#include <string>
#include <vector>

#include "cache/paths.hpp"
#include "unitSupport.hpp"

namespace {

struct Row {
    const char* path;
    const char* dir;
    const char* absolute;  // null: refused
};

using MakeAbsolute = bool (*)(const std::string&, const std::string&, std::string&);

void expectRows(const std::vector<Row>& rows, MakeAbsolute make = absolutePath) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string absolute = "unchanged";
        const bool made = make(row.path, row.dir, absolute);
        EXPECT_EQ(made, row.absolute != nullptr);
        if (made) {
            EXPECT_EQ(absolute, row.absolute);
        }
    }
}

TEST(CachePathsTest, PosixPathsBecomeAbsoluteByText) {
    fake::reset(fake::Os::posix);
    expectRows({
        {"/opt/app.jar", "/home/u", "/opt/app.jar"},
        {"//opt//app.jar", "/home/u", "//opt//app.jar"},  // nothing to take away: kept to the byte
        {"../x.jar", "/home/u/work", "/home/u/x.jar"},
        {"./lib/../x.jar", "/home/u", "/home/u/x.jar"},
        {"/a/./b/../../../c", "/", "/c"},  // ".." above the root stays there
        {"/a/b/..", "/", "/a"},
        {"/.", "/home/u", "/"},
        {"/a/./", "/", "/a"},
        // Dots inside names are no dot names: kept to the byte.
        {"/a/.hidden/b.jar", "/", "/a/.hidden/b.jar"},
        {"/a/.../b", "/", "/a/.../b"},
        {"/a/..b/c./d..", "/", "/a/..b/c./d.."},
        {"x", "/", "/x"},
        {"lib", "relative/dir", nullptr},
        {"", "/home/u", nullptr},
    });
}

// As the system reads them from the working directory: POSIX goes through a
// link before "..", so the names stay; Windows reads them by text.
TEST(CachePathsTest, PathsMadeAbsoluteAsTheSystemReadsThem) {
    fake::reset(fake::Os::posix);
    expectRows({
                   {"../x.jar", "/home/u/work", "/home/u/work/../x.jar"},
                   {"./lib/../x.jar", "/home/u", "/home/u/./lib/../x.jar"},
                   {"/opt/link/../jre", "/home/u", "/opt/link/../jre"},
                   {"x", "/", "/x"},
                   {"lib", "relative/dir", nullptr},
                   {"", "/home/u", nullptr},
               },
               absoluteAsRead);
    fake::reset(fake::Os::windows);
    expectRows({{"..\\x.jar", "D:\\Work\\Proj", "D:\\Work\\x.jar"}, {"C:\\Suite/..\\a.jar", "D:\\Work", "C:\\a.jar"}},
               absoluteAsRead);
}

TEST(CachePathsTest, WindowsPathsBecomeAbsoluteByText) {
    fake::reset(fake::Os::windows);
    expectRows({
        {"C:\\Suite\\a.jar", "D:\\Work", "C:\\Suite\\a.jar"},
        {"C:\\Suite\\.\\a.jar", "D:\\Work", "C:\\Suite\\a.jar"},
        {"C:\\Suite/..\\a.jar", "D:\\Work", "C:\\a.jar"},
        {"C:\\Suite\\..a\\b.jar", "D:\\Work", "C:\\Suite\\..a\\b.jar"},
        {"C:/tools/suite/orvanta/../vurn/lib\\a.jar", "D:\\Work", "C:\\tools\\suite\\vurn\\lib\\a.jar"},
        {"..\\x.jar", "D:\\Work\\Proj", "D:\\Work\\x.jar"},
        {"\\x.jar", "D:\\Work\\Proj", "D:\\x.jar"},  // the root of the working directory's drive
        {"D:x.jar", "D:\\Work", "D:\\Work\\x.jar"},
        {"C:x.jar", "D:\\Work", "C:\\x.jar"},
        {"\\\\server\\share\\..\\a.jar", "D:\\Work", "\\\\server\\share\\a.jar"},
        {"..\\..\\..\\x", "\\\\server\\share\\dir", "\\\\server\\share\\x"},
    });
}

TEST(CachePathsTest, RootsOfAbsolutePaths) {
    struct Case {
        fake::Os os;
        const char* path;
        const char* root;  // null: relative
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {fake::Os::posix, "/a//b/", "/", {"a", "b"}},
        {fake::Os::posix, "a/b", nullptr, {}},
        {fake::Os::windows, "C:/a\\b", "C:\\", {"a", "b"}},
        {fake::Os::windows, "\\\\srv\\share", "\\\\srv\\share\\", {}},
        {fake::Os::windows, "\\\\srv\\\\share", nullptr, {}},
        {fake::Os::windows, "C:a", nullptr, {}},
        {fake::Os::windows, "\\a", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake::reset(c.os);
        std::string root;
        std::vector<std::string> names;
        EXPECT_EQ(splitRoot(c.path, root, names), c.root != nullptr);
        if (c.root != nullptr) {
            EXPECT_EQ(root, c.root);
            EXPECT_EQ(names, c.names);
        }
    }
}

}  // namespace
