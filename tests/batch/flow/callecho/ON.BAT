echo on
@echo>>OUT.TXT
