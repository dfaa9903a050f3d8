// The devices and the interpreter as the ground's clock, interrupt controller and DMA call them.
#pragma once

// Hands the clock its device services and idle-skip callbacks, the interrupt controller the
// devices its events ask, the DMA the devices on its channels, and the ground the shadow check,
// interpreter and devices it tells about the code it runs. Part of board_connect.
void board_attach_services(void);
