/*
 * Table-driven tests of videoLinkOf with a fixed short domain, watch base and thumbnail base. Each
 * case gives a link and its expected id, watch address and thumbnail, covering short links, embed
 * paths and query ids, links without an id, and ids that would escape the thumbnail path. A second
 * test checks isVideoId's 64-character limit and its allowed characters.
 */
#include "core/service/video_link.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

const VideoAddresses kAddresses{"youtu.be", "https://www.youtube.com/watch?v=", "https://i.ytimg.com/vi/"};

struct LinkCase {
  const char* link;
  std::optional<std::string> id;
  std::string watch;
  std::string thumbnail;
};

TEST(VideoLink, ReadsTheIdAndBuildsTheAddresses) {
  const LinkCase cases[] = {
      {"https://youtu.be/abcd?t=10", "abcd", "https://www.youtube.com/watch?v=abcd",
       "https://i.ytimg.com/vi/abcd/hqdefault.jpg"},
      {"https://www.youtube.com/embed/abcd?x=1", "abcd", "https://www.youtube.com/watch?v=abcd",
       "https://i.ytimg.com/vi/abcd/hqdefault.jpg"},
      {"https://www.youtube.com/watch?v=Zx_9-q&list=L", "Zx_9-q", "https://www.youtube.com/watch?v=Zx_9-q",
       "https://i.ytimg.com/vi/Zx_9-q/hqdefault.jpg"},
      {"HTTPS://YOUTU.BE/abcd", "abcd", "https://www.youtube.com/watch?v=abcd",
       "https://i.ytimg.com/vi/abcd/hqdefault.jpg"},
      // No id: the link itself is the watch link, and there is no thumbnail.
      {"https://quillon.example/help", std::nullopt, "https://quillon.example/help", ""},
      {"not a link", std::nullopt, "not a link", ""},
      {"", std::nullopt, "", ""},
      // Ids that would leave the thumbnail path count as none.
      {"https://www.youtube.com/watch?v=../x", std::nullopt, "https://www.youtube.com/watch?v=../x", ""},
      {"https://youtu.be/a/b", std::nullopt, "https://youtu.be/a/b", ""},
      {"https://www.youtube.com/watch?v=a%2Fb", std::nullopt, "https://www.youtube.com/watch?v=a%2Fb", ""},
      {"https://youtu.be/", std::nullopt, "https://youtu.be/", ""},
  };
  // SCOPED_TRACE tags any failure with the link under test, since every case runs through this one
  // loop.
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    VideoLink link = videoLinkOf(c.link, kAddresses);
    EXPECT_EQ(link.id, c.id);
    EXPECT_EQ(link.watchUrl, c.watch);
    EXPECT_EQ(link.thumbnailUrl, c.thumbnail);
  }
}

TEST(VideoLink, IdsAreShortAndPlain) {
  EXPECT_TRUE(isVideoId(std::string(64, 'a')));
  EXPECT_FALSE(isVideoId(std::string(65, 'a')));
  // "." is refused, so no accepted id can form a ".." segment inside the thumbnail path.
  EXPECT_FALSE(isVideoId("a.b"));
  EXPECT_FALSE(isVideoId("a%20"));
}

}  // namespace
}  // namespace quillon
