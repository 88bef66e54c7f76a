; The tight loop the core's benchmark runs (bench/cpu/cpu_bench.cpp), as a DOS program that
; never ends: register and memory arithmetic, a counted inner loop, a jump back.
bits 16
cpu 8086
org 100h

start:
        mov bx, scratch                 ; the memory operand: a word of this program
        xor di, di
spin:
        add ax, bx
        xor dx, ax
        inc si
        add [bx+di], ax
        dec bp
        add ax, 3
        dec cx
        jnz spin
        jmp spin

scratch: dw 0
