// The scripted anti-virus engine of the tests, registered under the engine's
// class in a test machine root. Its databases folder holds "script.txt":
//   init HEX                       what init answers (default S_OK)
//   inithold                       init waits until ScriptedEngineRelease
//   count N / date Y M D           what getBasesInfo answers
//   match CONTENT CODE NAME DELAY [hold]
//                                  a file whose whole content is CONTENT gets
//                                  CODE and NAME ("-": none) after DELAY ms;
//                                  "hold" waits for ScriptedEngineRelease
// Files that match nothing are clean. Without script.txt init answers
// 0x8004025C. The exports below let a test watch and steer the engine.
#pragma once

extern "C" {
// Every call so far, one line each: "init BASES THREADS QUEUE", "check FLAGS CONTENT",
// "cure FLAGS CONTENT", "done OBJECT", "uninit OBJECT" (objects numbered from 1).
// Copies at most size-1 bytes and returns the full length.
int ScriptedEngineLog(char* buffer, int size);
// Releases every held scan and held init, now and later, until re-armed.
void ScriptedEngineRelease();
void ScriptedEngineArm();
// Waits until `count` scans (or inits) are held; 1 when they are.
int ScriptedEngineWaitHeld(int count, int milliseconds);
int ScriptedEngineWaitInitHeld(int milliseconds);
// Uses of an engine object after its uninit, or uninits while it scans.
int ScriptedEngineViolations();
}
