// CRC-16 of the UPDSYSDB lines, against fixed check values and Boost's CRC.
#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/registry_transfer.h"

namespace {

// Crc16 continues from start, so empty data returns start unchanged; "123456789" gives 0xBB3D, the
// standard check value of the CRC that Boost calls crc_16_type.
TEST(Crc16Test, CheckValues) {
  struct Case {
    std::string data;
    uint16_t start;
    uint16_t crc;
  };
  const Case cases[] = {
      {"123456789", 0, 0xBB3D},
      {"abc", 0, 0x9738},
      {"", 0, 0},
      {"", 0x1234, 0x1234},
      {"STRING StoNr1 4711", 0, 0x360C},
      {"STRING StoNr1 0", 0, 0x6294},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc16(c.data.data(), c.data.size(), c.start), c.crc) << c.data;
  }
  // Crc16Update takes one byte and the running value: 'a' from 0 gives 0xE8C1.
  EXPECT_EQ(Crc16Update(0x61, 0), 0xE8C1);
  EXPECT_EQ(Crc16("456789", 6, Crc16("123", 3, 0)), 0xBB3D) << "a CRC continues over pieces";
}

TEST(Crc16Test, AgreesWithBoostOverRandomData) {
  // A fixed seed keeps the 500 rounds of 0 to 299 random bytes the same on every run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 500; ++round) {
    std::vector<unsigned char> data(random() % 300);
    for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
    boost::crc_16_type oracle;
    oracle.process_bytes(data.data(), data.size());
    ASSERT_EQ(Crc16(data.data(), data.size(), 0), oracle.checksum()) << "length " << data.size();
  }
}

}  // namespace
