#include "transport/mailer_convention.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::transport {
namespace {

// The subject's edge: a path of 72 bytes still names its file, one of 73
// would be cut and name none.
TEST(SubjectRules, SeventyTwoBytesFitABlankOrACommaSplits) {
  EXPECT_TRUE(AttachNetmailConvention::FitsSubject(""));
  EXPECT_TRUE(AttachNetmailConvention::FitsSubject(std::string(72, 'a')));
  EXPECT_FALSE(AttachNetmailConvention::FitsSubject(std::string(73, 'a')));

  struct Case {
    std::string_view hostPath;
    bool splits;
  };
  const Case cases[] = {
      {"/srv/fido/data", false}, {"/srv/fido/my data", true}, {"/srv/fido/a,b", true},
      {" /srv/fido", true},      {"/srv/fido/data-1", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachNetmailConvention::SplitsSubject(c.hostPath), c.splits) << '"' << c.hostPath << '"';
}

}  // namespace
}  // namespace tarnwick::transport
