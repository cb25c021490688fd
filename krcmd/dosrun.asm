; DOSRUN.COM, krcmd's helper inside DOSBox. Started once per machine, it runs one program after
; another, each as RUN.DAT describes it, with the command tail RUN.DAT holds, byte for byte
; (DOSBox's own shell would expand % and respace the tail), and after each writes into
; RESULT.DAT how the program ended and the text screen it left. A program that stays resident
; stays so for those after it. The files lie in the root of the drive whose letter is this
; helper's command tail. It deletes RUN.DAT once read and opens it again for the next run: under
; the shell krcmd's preloaded library holds that open until the next RUN.DAT is written; where
; none comes, the open fails and the helper ends. Right before each program starts it makes
; READY.DAT there, by which the shell knows that keys may go.
; While a program runs, a wait for a key halts the CPU until the next interrupt, as DOS idle
; utilities do, so that the emulator sleeps instead of running the BIOS's busy loop.
;
; RUN.DAT, at most record_size bytes:
;   the screen to start on: 0 a cleared one, 1 the last program's as it is, 2 SCREEN.DAT's;
;   the date: the year (word), the month, the day; the BIOS's ticks since midnight (dword);
;   the number of drives, then for each "L:\PATH", NUL: the directory to make current on it
;     ("L:\" its root), entered as far as it exists, once DOSBox has forgotten what it knew
;     of the drive's files (the host may have changed them since the run before);
;   the current drive's letter; the directory to make current on it ("" none), NUL;
;   the program's path, NUL; the tail's length; the tail; CR;
;   the environment's size (word; 0: a copy of this helper's), then the environment
;     ("NAME=value", NUL, each, then a NUL), to which the variables of this helper's own
;     that it does not name are added (COMSPEC, BLASTER: the machine's).
; SCREEN.DAT: the 80 x 25 screen the program starts on: the cells, then the cursor's row and
;             column and 1 where attribute bit 7 blinks, 0 where it brightens the background.
; RESULT.DAT: 16 bytes, then the screen's cells (character, attribute) row by row:
;   0  0 the program ran, 1 DOS refused to start it, 2 DOS refused the directory
;   1  its exit code, or DOS's error code      2  how it ended (INT 21h/4Dh's AH)
;   3  video mode  4 columns  5 rows  6 cursor row  7 cursor column
;   8  cursor start line (bit 5: hidden)  9 cursor end line
;  10  the mode control register as the BIOS keeps it (bit 5: blinking, not bright, colours)
        cpu 8086
        org 100h

kept    equ (stack_top - $$ + 100h + 15) / 16   ; this helper's paragraphs, its PSP's included
record_size equ 4096            ; RUN.DAT's most, the environment's variables included
env_room equ 1 + 2 + 128        ; past the variables: a NUL, the count, the program's path

        mov sp, stack_top
        mov bx, kept
        mov ah, 4Ah             ; keep only this program's memory: the rest is the programs'
        int 21h

        mov si, 81h             ; our tail: the drive of the files
.skip:  lodsb
        cmp al, ' '
        je .skip
        mov [run_name], al
        mov [result_name], al
        mov [screen_name], al
        mov [ready_name], al
        mov [block_tail + 2], cs
        mov [block_fcb1 + 2], cs
        mov [block_fcb2 + 2], cs

        mov ax, 3523h           ; a Ctrl+C does not end this helper; the programs get DOS's
        int 21h
        mov [old_int23], bx
        mov [old_int23 + 2], es
        mov ax, 2523h
        mov dx, ignore
        int 21h

        ; The keyboard hooks stay for this helper's life: a program that stays resident may
        ; hook the same vectors after them and chain to them, so they are never taken out
        ; from under it (see .go).
        mov ax, 3509h           ; Ctrl+Break (see int9)
        int 21h
        mov [old_int9], bx
        mov [old_int9 + 2], es
        mov ax, 2509h
        mov dx, int9
        int 21h
        mov ax, 3516h           ; the waits for a key (see int16)
        int 21h
        mov [old_int16], bx
        mov [old_int16 + 2], es
        mov ax, 2516h
        mov dx, int16
        int 21h

; One run.
turn:   cld
        push cs
        pop es
        xor ax, ax
        mov di, header
        mov cx, 8
        rep stosw
        mov [pausing], al
        mov [block], ax
        mov [env_seg], ax
        mov word [block_tail], empty_tail

        mov ax, 3D00h
        mov dx, run_name
        int 21h
        jc finish
        mov bx, ax
        mov ah, 3Fh
        mov cx, params_end - params
        mov dx, params
        int 21h
        mov si, ax              ; how many bytes came
        pushf
        mov ah, 3Eh
        int 21h
        popf
        jc finish
        add si, params
        mov [record_end], si
        mov ah, 41h             ; so that the next open waits for the next run
        mov dx, run_name
        int 21h

        mov si, params
        lodsb                   ; the screen
        cmp al, 1
        je .date
        push ax
        mov ax, 0003h           ; cleared, as a machine starts (SCREEN.DAT's cells go onto it)
        int 10h
        pop ax
        cmp al, 2
        jne .date
        mov ax, 3D00h           ; the screen the program before left, where krcmd gives it
        mov dx, screen_name
        int 21h
        jc .date
        mov bx, ax
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor dx, dx
        mov cx, 80 * 25 * 2
        mov ah, 3Fh
        int 21h
        pop ds
        mov ah, 3Fh
        mov cx, 3
        mov dx, screen_tail
        int 21h
        mov ah, 3Eh
        int 21h
        mov ah, 02h
        xor bh, bh
        mov dh, [screen_tail]
        mov dl, [screen_tail + 1]
        int 10h
        cmp byte [screen_tail + 2], 0
        jne .date
        mov ax, 1003h           ; bit 7 a bright background, as it was
        xor bl, bl
        int 10h

.date:  lodsw                   ; the host's date and time of day
        mov cx, ax
        lodsw
        xchg al, ah             ; DH the month, DL the day
        mov dx, ax
        mov ah, 2Bh
        int 21h
        lodsw
        mov dx, ax
        lodsw
        mov cx, ax
        mov ah, 01h
        int 1Ah

        lodsb                   ; the drives
        xor ah, ah
        mov cx, ax
        jcxz .current
.drive: call select
        call rescan
        call descend
        loop .drive

.current:
        call select
        inc si
        cmp byte [si], 0        ; a directory that cannot be entered stops the run
        je .program
        mov dx, si
        mov ah, 3Bh
        int 21h
        jnc .program
        mov byte [header], 2
        mov [header + 1], al
        jmp result

.program:
        call skip
        mov [program], si
        call skip
        mov [block_tail], si
        lodsb
        xor ah, ah
        add si, ax
        inc si                  ; the CR
        lodsw                   ; the environment's size
        test ax, ax
        jz .fcbs
        mov cx, ax
        add ax, si
        jc .long
        cmp ax, [record_end]
        jbe .env
.long:  mov al, 0Ah             ; DOS's "bad environment": the record does not hold it all
        jmp refused
.env:   mov [env_from], si      ; its own block, with the trailer DOS 3 programs look for:
        mov [env_size], cx      ; the record's variables, then those of this helper's own
        call own_size           ; (the machine's COMSPEC, PATH, BLASTER) that it does not name
        add ax, cx
        jc .long
        mov bx, ax
        add bx, env_room + 15
        jc .long
        mov cl, 4
        shr bx, cl
        mov ah, 48h
        int 21h
        jc refused
        mov [env_seg], ax
        mov [block], ax
        mov es, ax
        xor di, di
        mov si, [env_from]
        mov cx, [env_size]
        dec cx                  ; its closing NUL comes after ours
        rep movsb
        call add_own
        xor ax, ax
        test di, di             ; no variable at all: DOS finds the end at two NULs
        jnz .close
        stosb
.close: stosb
.count: inc ax
        stosw
        mov si, [program]       ; the program's path in full
        mov ah, 60h
        int 21h
        jnc .fcbs
.copy:  lodsb                   ; as it is given, where DOS cannot say
        stosb
        test al, al
        jnz .copy

.fcbs:  push cs
        pop es
        mov si, [block_tail]    ; the two file control blocks, parsed from the tail as DOS does
        inc si
        mov di, fcb1
        mov ax, 2901h
        int 21h
        mov di, fcb2
        mov ax, 2901h
        int 21h

        push ds                 ; what the last program left unread in the keyboard's buffer
        mov ax, 40h             ; is not this one's: its keys come from now on
        mov ds, ax
        cli
        mov ax, [1Ch]
        mov [1Ah], ax
        sti
        pop ds
        mov ah, 3Ch             ; keys may come now
        xor cx, cx
        mov dx, ready_name
        int 21h
        jc .go
        mov bx, ax
        mov ah, 3Eh
        int 21h
.go:    mov ax, 3509h           ; the keyboard's vectors as the program finds them
        int 21h
        mov [run_int9], bx
        mov [run_int9 + 2], es
        mov ax, 3516h
        int 21h
        mov [run_int16], bx
        mov [run_int16 + 2], es
        mov ax, 2523h           ; Ctrl+C ends the program, as DOS does
        lds dx, [old_int23]
        int 21h
        push cs
        pop ds
        mov dx, [program]
        call exec
        pushf
        push ax
        mov ax, 2523h
        mov dx, ignore
        int 21h
        pop ax
        popf
        jc .failed
        mov ah, 4Dh
        int 21h
        mov [header + 1], ax
        cmp ah, 3               ; resident: its hooks are its own to keep
        je .free
        push ds                 ; ended: none of its hooks may lead into its freed memory
        mov ax, 2509h
        lds dx, [run_int9]
        int 21h
        mov ax, 2516h
        lds dx, [cs:run_int16]
        int 21h
        pop ds
        jmp .free
.failed:
        mov byte [header], 1
        mov [header + 1], al
.free:  mov ax, [env_seg]       ; the program has its own copy
        test ax, ax
        jz result
        mov es, ax
        mov ah, 49h
        int 21h
        jmp result

refused:
        mov byte [header], 1
        mov [header + 1], al

result: push cs
        pop es
        mov ah, 0Fh
        int 10h
        and al, 7Fh
        cmp al, 3
        jbe .text
        cmp al, 7
        je .text
        mov ax, 0003h           ; a graphics mode: DOS's prompt would come back in text mode
        int 10h
        mov ah, 0Fh
        int 10h
.text:  mov [header + 3], al
        mov [header + 4], ah
        mov [page], bh
        push ds
        mov ax, 40h
        mov ds, ax
        mov dl, [84h]           ; rows less one; no EGA BIOS keeps it at 0
        mov cl, [65h]
        mov si, [4Eh]           ; where the page starts
        pop ds
        test dl, dl
        jnz .rows
        mov dl, 24
.rows:  inc dl
        mov [header + 5], dl
        mov [header + 10], cl
        mov [page_start], si
        mov ah, 03h
        mov bh, [page]
        int 10h
        mov [header + 6], dh
        mov [header + 7], dl
        mov [header + 8], ch
        mov [header + 9], cl

        mov ah, 3Ch
        xor cx, cx
        mov dx, result_name
        int 21h
        jc .next
        mov bx, ax
        mov ah, 40h
        mov cx, 16
        mov dx, header
        int 21h
        mov al, [header + 4]    ; columns x rows x 2 bytes from the page's start
        mul byte [header + 5]
        shl ax, 1
        mov cx, ax
        mov dx, 0B800h
        cmp byte [header + 3], 7
        jne .colour
        mov dx, 0B000h
.colour:
        mov si, [page_start]
        push ds
        mov ds, dx
        mov dx, si
        mov ah, 40h
        int 21h
        pop ds
        mov ah, 3Eh
        int 21h
.next:  jmp turn

; No more runs. The keyboard vectors go back where they still lead here; where a program that
; stayed resident chains to this helper, the helper stays resident too.
finish: mov ax, 3509h
        int 21h
        mov ax, es
        mov dx, cs
        cmp ax, dx
        jne .stay
        cmp bx, int9
        jne .stay
        mov ax, 3516h
        int 21h
        mov ax, es
        cmp ax, dx
        jne .stay
        cmp bx, int16
        jne .stay
        mov ax, 2509h
        lds dx, [old_int9]
        int 21h
        mov ax, 2516h
        lds dx, [cs:old_int16]
        int 21h
        mov ax, 4C00h
        int 21h
.stay:  mov dx, kept
        mov ax, 3100h
        int 21h

; The drive whose letter is at SI made current.
select: mov dl, [si]
        and dl, 1Fh             ; A or a: 1
        dec dl
        mov ah, 0Eh
        int 21h
        ret

; DOSBox's Z:\RESCAN, which empties its cache of the current drive's files, with its message
; sent to NUL. CX kept.
rescan: push cx
        mov ax, 3D01h
        mov dx, nul_name
        int 21h
        jc .done
        mov bx, ax
        push bx
        mov ah, 45h             ; the standard output, to be put back
        mov bx, 1
        int 21h
        pop bx
        jc .shut
        push ax
        mov ah, 46h
        mov cx, 1
        int 21h
        mov ah, 3Eh
        int 21h
        mov dx, rescan_name
        call exec
        pop bx
        mov ah, 46h
        mov cx, 1
        int 21h
.shut:  mov ah, 3Eh
        int 21h
.done:  pop cx
        ret

; The directory at SI ("L:\PATH", NUL) entered one name at a time as far as each exists, from
; the drive's root on; SI past its NUL.
descend:
        mov dx, si
        mov di, si
        add di, 3
.cd:    mov bl, [di]            ; the path up to DI
        mov byte [di], 0
        mov ah, 3Bh
        int 21h
        mov [di], bl
        jc skip
        test bl, bl
        jz skip
.name:  inc di
        mov al, [di]
        test al, al
        jz .cd
        cmp al, '\'
        jne .name
        jmp .cd

; SI past the NUL that ends the string at SI.
skip:   lodsb
        test al, al
        jnz skip
        ret

; EXEC of the program at DX with `block`: CF and AX as DOS leaves them, BX CX SI DI BP kept.
exec:   push bx
        push cx
        push si
        push di
        push bp
        mov [saved_sp], sp
        push cs
        pop es
        mov bx, block
        mov ax, 4B00h
        int 21h
        cli                     ; DOS 2 keeps no registers across EXEC
        mov bx, cs
        mov ss, bx
        mov sp, [cs:saved_sp]
        sti
        mov ds, bx
        mov es, bx
        pop bp
        pop di
        pop si
        pop cx
        pop bx
        ret

; The size of this helper's own variables (the environment DOSBox's shell gave it), up to but
; not with its closing NUL, in AX.
own_size:
        push ds
        push si
        mov ds, [cs:2Ch]
        xor si, si
.var:   cmp byte [si], 0
        je .end
.skip:  lodsb
        test al, al
        jnz .skip
        jmp .var
.end:   mov ax, si
        pop si
        pop ds
        ret

; Appends to ES:0..DI each of this helper's own variables whose name the block does not hold.
add_own:
        push ds
        mov ds, [cs:2Ch]
        xor si, si
.var:   cmp byte [si], 0
        je .done
        mov [cs:own_var], si
        xor bx, bx              ; the block's variables, one by one
.look:  cmp bx, di
        jae .add
        mov si, [cs:own_var]
        push bx
.same:  mov al, [si]
        cmp al, [es:bx]
        jne .other
        inc si
        inc bx
        cmp al, '='
        jne .same
        pop bx                  ; named already
        jmp .next
.other: pop bx
.past:  cmp byte [es:bx], 0     ; on to the block's next variable
        je .after
        inc bx
        jmp .past
.after: inc bx
        jmp .look
.add:   mov si, [cs:own_var]
.copy:  lodsb
        stosb
        test al, al
        jnz .copy
        jmp .var
.next:  mov si, [cs:own_var]
.skip:  lodsb
        test al, al
        jnz .skip
        jmp .var
.done:  pop ds
        ret

ignore: iret

; DOSBox 0.74 gives Ctrl+Break as the Pause key's codes (E1 1D 45) with Ctrl held, and its
; BIOS then does nothing. This keyboard hook does what a PC's BIOS does for Ctrl+Break: the
; keyboard buffer emptied but for a zero key, the break flag at 40:71 set, INT 1Bh called.
int9:   push ax
        in al, 60h              ; the BIOS's own handler reads it again
        cmp al, 0E1h
        jne .after
        mov byte [cs:pausing], 1
        jmp .chain
.after: cmp byte [cs:pausing], 1
        jne .last
        mov byte [cs:pausing], 2
        jmp .chain
.last:  cmp byte [cs:pausing], 2
        mov byte [cs:pausing], 0
        jne .chain
        cmp al, 45h             ; pressed, not released
        jne .chain
        push ds
        push bx
        mov bx, 40h
        mov ds, bx
        test byte [17h], 04h    ; Ctrl
        jz .pause
        and byte [96h], 0FEh    ; the E1 the BIOS has seen leads nowhere now
        or byte [71h], 80h
        mov bx, [80h]
        mov word [bx], 0
        mov [1Ah], bx
        add bx, 2
        mov [1Ch], bx
        mov al, 20h
        out 20h, al
        int 1Bh
        pop bx
        pop ds
        pop ax
        iret
.pause: pop bx
        pop ds
.chain: pop ax
        jmp far [cs:old_int9]

; The BIOS's keyboard service, idle while no key is there: a read (00h, 10h) halts until the
; next interrupt and looks again, a look (01h, 11h) that finds none halts once before it looks
; again and reports, so that a program polling for a key lets the emulator sleep meanwhile.
int16:  cmp ah, 00h
        je .wait
        cmp ah, 10h
        je .wait
        cmp ah, 01h
        je .peek
        cmp ah, 11h
        je .peek
        jmp far [cs:old_int16]
.wait:  push ax
        inc ah                  ; 00h looks with 01h, 10h with 11h
        pushf
        call far [cs:old_int16]
        pop ax
        jnz .read
        sti
        hlt
        jmp .wait
.read:  jmp far [cs:old_int16]
.peek:  pushf
        call far [cs:old_int16]
        jnz .seen
        sti
        hlt
        pushf
        call far [cs:old_int16]
.seen:  retf 2                  ; with the flags the BIOS's answer left

run_name        db "?:\RUN.DAT", 0
result_name     db "?:\RESULT.DAT", 0
screen_name     db "?:\SCREEN.DAT", 0
ready_name      db "?:\READY.DAT", 0
rescan_name     db "Z:\RESCAN.COM", 0
nul_name        db "NUL", 0
empty_tail      db 0, 13
screen_tail     db 0, 0, 0      ; cursor row and column, blinking
block           dw 0            ; the environment: 0 a copy of ours
block_tail      dw 0, 0
block_fcb1      dw fcb1, 0
block_fcb2      dw fcb2, 0
saved_sp        dw 0
old_int9        dw 0, 0
old_int16       dw 0, 0
old_int23       dw 0, 0
run_int9        dw 0, 0         ; the keyboard's vectors as the program found them
run_int16       dw 0, 0
env_seg         dw 0            ; the program's environment, 0 none of its own
program         dw 0            ; where its path lies in params
record_end      dw 0
env_from        dw 0            ; the record's environment
env_size        dw 0
own_var         dw 0            ; the helper's variable being looked for
pausing         db 0            ; how far a Pause key's codes have come
page            db 0
page_start      dw 0
data_end:
        absolute data_end       ; in the memory kept, not in the file
header          resb 16
fcb1            resb 37
fcb2            resb 37
params          resb record_size
params_end:
                resb 256
stack_top:
