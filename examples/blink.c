/*
 * blink.c: toggles P1.0 about twice a second on an AT89S5x with a 12 MHz
 * crystal (an LED from P1.0 to Vcc through a resistor blinks).
 *
 * Build with SDCC:  sdcc -mmcs51 blink.c && packihx blink.ihx > blink.hex
 * or simply `make` in this directory. Program it with
 *     kavro-cli write examples/blink.hex
 */
#include <8051.h>

/* Busy loop of roughly ms milliseconds at 12 MHz (one machine cycle = 1 us). */
static void delay_ms(unsigned int ms)
{
    unsigned int i;
    while (ms-- != 0) {
        for (i = 0; i < 120; i++) {
            __asm nop __endasm;
        }
    }
}

void main(void)
{
    for (;;) {
        P1_0 = !P1_0;
        delay_ms(250);
    }
}
