/*
 * Loads libcurl by name and checks both a success, where the looked-up functions are set and no
 * problem is reported, and a failure, which returns false with a readable problem naming the file.
 */
#include "backend/http/curl_library.h"

#include <gtest/gtest.h>

namespace kestrune::http {
namespace {

TEST(CurlLibraryTest, LoadsTheInstalledLibraryWithEveryFunction) {
  CurlLibrary library;
  std::string problem;
  // Needs kCurlLibraryName to be loadable on the machine that runs the tests.
  ASSERT_TRUE(loadCurlLibrary(kCurlLibraryName, library, problem)) << problem;
  EXPECT_TRUE(problem.empty());
  EXPECT_NE(library.easy_init, nullptr);
  EXPECT_NE(library.slist_free_all, nullptr);
  EXPECT_NE(curlLibraryIfLoadable(), nullptr);
  EXPECT_TRUE(curlLibraryProblem().empty());
}

TEST(CurlLibraryTest, AMissingLibraryIsAClearProblemNotACrash) {
  CurlLibrary library;
  std::string problem;
  // The failed load leaves the function pointers unset.
  EXPECT_FALSE(loadCurlLibrary("libkestrune-no-such-curl.so.4", library, problem));
  EXPECT_NE(problem.find("libcurl (libkestrune-no-such-curl.so.4) could not be loaded"), std::string::npos) << problem;
  EXPECT_EQ(library.easy_init, nullptr);
}

}  // namespace
}  // namespace kestrune::http
