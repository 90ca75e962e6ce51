#pragma once

#include <atomic>

// The bounds of the window's waits as the program reads them. Each holds the program's own value
// (the constant beside the wait it bounds) unless a test shortens it, so that a test never sits out
// the program's seconds; the program never changes them, and what the window tells names the
// constants. Any thread.
namespace zorvi::ui
{
/** outsidePathAnswerMs (OutsidePathWork.h) as the waits for an outside path take it. */
std::atomic<int>& outsidePathAnswerWait();

/** chooserStartAnswerMs (OutsidePathWork.h) as a chooser's wait for its start folder takes it. */
std::atomic<int>& chooserStartAnswerWait();

/** minimumOverlayMs (ProcessingJobRunner.cpp), the shortest time the processing overlay stays up,
    as each job's end takes it: every open and save of a project sits it out. */
std::atomic<int>& processingOverlayMinimumWait();

/** The editor's jobLeaveWaitMs as the quits take it. */
std::atomic<int>& jobLeaveWait();

/** RecentProjectChecks::answerMs as the project menu's wait for the recent projects' checks takes it. */
std::atomic<int>& recentProjectsAnswerWait();

/** How long a bounded SettingsFileLock waits (SettingsLockWait::bounded): two seconds. */
std::atomic<int>& settingsLockBoundedWait();
} // namespace zorvi::ui
