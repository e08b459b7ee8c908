// The program killed at random moments while it saves; see ../lib/crash-rounds.mjs.
import { defineCrashTests } from "../lib/crash-rounds.mjs";

defineCrashTests(5);
