; Halts with interrupts off.
bits 16
cpu 8086
org 100h
        cli
        hlt
