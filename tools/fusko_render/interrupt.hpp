#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP only raise a flag; the render loop
// looks at it between blocks and cleans up (no partial output file).
namespace fusko::render {

void install_interrupt_handlers() noexcept;
bool interrupted() noexcept;

}  // namespace fusko::render
