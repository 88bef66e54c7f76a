; Talks to the interrupt controller, the timer, the keyboard controller, the CRTC and LPT1.
bits 16
cpu 8086
org 100h
        mov al, 0FFh
        out 21h, al
        in al, 60h
        in al, 64h
        in al, 40h
        mov al, 20h
        out 20h, al
        mov dx, 3D4h
        mov al, 0Eh
        out dx, al
        inc dx
        in al, dx
        mov dx, 378h
        mov al, 55h
        out dx, al
        inc dx
        in al, dx
        inc dx
        mov al, 0Dh
        out dx, al
        xor al, al
        out 21h, al
        int 20h
