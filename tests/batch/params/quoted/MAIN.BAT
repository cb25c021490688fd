@echo off
call ARGS.BAT "a b" c "" d
call ARGS.BAT one,two;three=four
