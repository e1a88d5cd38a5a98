#include "pbx/build_profile.h"

namespace vorn {

const BuildProfile kVorn53 = {
    .executable = "vorn53",
    .versionText = "1.9 08/2004",
    .caption = "vorn 53",
    .settingsFile = "vorn53.ini",
    .alarmDetail = "VORN 53",
    .raiseWindowOnCreate = false,

    .lineRecords = 64,
    .initialisedLines = 63,
    .highestEventLine = 63,
    .highestCommandLine = 63,
    .highestTrunkLine = 46,
    .holdRetrievalLines = 46,

    .deferredReplyThread = true,
    .hasCommand46 = true,
    .recordsInitializedExtensions = true,
    .cleansUpAfterRemoval = true,
    .forwardsStoredTables = true,
    .reinitAfterLinkLoss = true,

    .queueExtensionByFeatureDigits = false,
    .plainPartySupervision = false,
    .digitZeroAsTen = true,
    .handOnWaitMs = 1200,
    .olderHoldParkForm = false,
    .olderLineRecordForms = false,
    .olderMessageForms = false,
    .silentSecondByteGapMs = 500,
    .ackEverySilentSecond = false,
    .clearLinesOnLinkDown = true,
    .burstLeadingE8 = 0,
    .drainPollsReceive = true,
    .modeThreeFallsBackToZero = false,
    .modeThreeAtExitFromMode4 = false,
};

const BuildProfile kVorn31 = {
    .executable = "vorn31",
    .versionText = "1.8 10/2003",
    .caption = "vorn 31",
    .settingsFile = "vorn31.ini",
    .alarmDetail = "VORN 31",
    .raiseWindowOnCreate = true,

    .lineRecords = 46,
    .initialisedLines = 45,
    .highestEventLine = 45,
    .highestCommandLine = 45,
    .highestTrunkLine = 32,
    .holdRetrievalLines = 32,

    .deferredReplyThread = false,
    .hasCommand46 = false,
    .recordsInitializedExtensions = false,
    .cleansUpAfterRemoval = false,
    .forwardsStoredTables = false,
    .reinitAfterLinkLoss = false,

    .queueExtensionByFeatureDigits = true,
    .plainPartySupervision = true,
    .digitZeroAsTen = false,
    .handOnWaitMs = 800,
    .olderHoldParkForm = true,
    .olderLineRecordForms = true,
    .olderMessageForms = true,
    .silentSecondByteGapMs = 300,
    .ackEverySilentSecond = true,
    .clearLinesOnLinkDown = false,
    .burstLeadingE8 = 255,
    .drainPollsReceive = false,
    .modeThreeFallsBackToZero = true,
    .modeThreeAtExitFromMode4 = true,
};

}  // namespace vorn
