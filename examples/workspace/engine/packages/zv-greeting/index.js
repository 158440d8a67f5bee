'use strict';

// Kept deliberately tiny: its only job is to prove that the engine's
// dependencies were installed by the shell's first start.
function greeting(where) {
  const place = where ? ` ${where}` : '';
  return `Hello from your Zorvane workspace${place}.`;
}

module.exports = { greeting };
