// The page's one command table, bound to the core through the page client.
import { invoke } from "./ipc.js";
import { createCommands } from "./commands.js";

export const commands = createCommands(invoke);
