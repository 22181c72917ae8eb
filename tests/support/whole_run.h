// SPDX-License-Identifier: MIT
// Whole runs of each program against the scripted port: the answers a clean
// run reads, the requests it sends, and a fixture whose local file for a
// push holds kPushed.
#pragma once

#include "driver_test_support.h"

inline const std::string kBlockA = random_bytes(512, 11);
inline const std::string kBlockB = random_bytes(88, 12);
inline const std::string kPushed = random_bytes(600, 13);

// Answers of a whole run of each program, and the requests they answer.
inline const std::string kPullAnswers = "OK\rOK512\r" + kBlockA + "OK88\r" + kBlockB + "OK0\r";
inline const std::string kPullSent = "AR /card\r" + kGet + kGet + kGet;
inline const std::string kPushAnswers = "OK\rOK\rOK\r";
inline const std::string kPushSent =
    "AW /card\r" + put_request(kPushed.substr(0, 512)) + put_request(kPushed.substr(512));
inline const std::string kScanAnswers = "OK\rOK5\rfirstOK15\r        1 files";
inline const std::string kScanSent = "AB /card\rAM\rAM\r";
inline const std::string kScanOut = "\nfirst\n        1 files\n";

class WholeRun : public DriverTest {
protected:
    WholeRun() { local_before = kPushed; }
};
